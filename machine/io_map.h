// The processor's I/O space: which device answers at each port. The PC's
// devices decode ports 0x000 to 0x3FF; a port nobody answers at reads as an
// open bus (all ones) and takes writes without effect.
#pragma once

#include <array>
#include <cstdint>

namespace machine {

class IoMap {
public:
    // `device` answers at ports first to first + count - 1, as its addresses
    // 0 to count - 1: it has read(uint8_t address) and
    // write(uint8_t address, uint8_t value).
    template <class Device>
    void map(uint16_t first, uint16_t count, Device& device) {
        Handler& handler = handlers_[++handler_count_];
        handler.device = &device;
        handler.first_port = first;
        handler.read = [](void* target, uint8_t address) { return static_cast<Device*>(target)->read(address); };
        handler.write = [](void* target, uint8_t address, uint8_t value) {
            static_cast<Device*>(target)->write(address, value);
        };
        for (uint16_t port = first; port < first + count; ++port) handler_of_[port] = handler_count_;
    }

    uint8_t read(uint16_t port) const {
        const Handler& handler = handler_at(port);
        return handler.device ? handler.read(handler.device, uint8_t(port - handler.first_port)) : 0xFF;
    }

    void write(uint16_t port, uint8_t value) const {
        const Handler& handler = handler_at(port);
        if (handler.device) handler.write(handler.device, uint8_t(port - handler.first_port), value);
    }

private:
    static constexpr uint16_t kPorts = 0x400;
    static constexpr uint8_t kMostDevices = 7;

    struct Handler {
        void* device = nullptr;  // null: nobody answers
        uint16_t first_port = 0;
        uint8_t (*read)(void*, uint8_t) = nullptr;
        void (*write)(void*, uint8_t, uint8_t) = nullptr;
    };

    const Handler& handler_at(uint16_t port) const { return handlers_[port < kPorts ? handler_of_[port] : 0]; }

    std::array<Handler, kMostDevices + 1> handlers_{};  // 0: nobody
    uint8_t handler_count_ = 0;
    std::array<uint8_t, kPorts> handler_of_{};
};

}  // namespace machine
