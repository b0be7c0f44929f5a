// A polling wait charges the passes up to the timer's next edge at once: the
// run must be the same as pass by pass, each pass paid and the interrupt
// taken at the first pass at or after channel 0's rise. Pass by pass here is
// a pass's cycles owed and then interrupts enabled (which catches up), for
// every profile and for ticks of the BIOS's setting, short ones, a count
// rewritten mid-period (its reload pending) and a routine that sends no end
// of interrupt (every later request held back). As in the players, what the
// program does while it waits follows the interrupts it has seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/pc.h"
#include "machine/time.h"

namespace {

using machine::Pc;
using machine::PortEvent;

class EventRecorder : public machine::PortEventListener {
public:
    void port_event(const PortEvent& event) override {
        events.push_back(event);
        interrupts += event.kind == PortEvent::Kind::interrupt;
    }
    std::vector<PortEvent> events;
    size_t interrupts = 0;
};

constexpr uint64_t kMillisecond = machine::kUnitsPerSecond / 1000;

struct Scenario {
    const char* name;
    uint64_t run_units;
    // The program's accesses at the start (interrupts enabled).
    std::function<void(Pc&)> start;
    // What it does after the second interrupt, if anything.
    std::function<void(Pc&)> after_two;
    size_t interrupts;  // in the run, at least
};

// One run: batched (wait_pass) or pass by pass. The events before its end.
std::vector<PortEvent> events_of(const char* cpu, const Scenario& scenario, bool batched) {
    EventRecorder recorder;
    machine::PcSettings settings;
    settings.cpu = machine::find_cpu_profile(cpu);
    settings.port_listener = &recorder;
    Pc pc;
    pc.power_on(settings);
    scenario.start(pc);
    bool acted = !scenario.after_two;
    while (pc.now_units() < scenario.run_units) {
        if (!acted && recorder.interrupts >= 2) {
            scenario.after_two(pc);
            acted = true;
        }
        if (batched) {
            pc.wait_pass();
        } else {
            pc.inline_state().cycles_owed += settings.cpu->wait_pass_cycles;
            pc.set_interrupt_flag(true);
        }
    }
    // The batched run's last wait may go past the end to the next tick.
    std::vector<PortEvent> before;
    for (const PortEvent& event : recorder.events)
        if (event.time_units < scenario.run_units) before.push_back(event);
    return before;
}

TEST(PollingWait, IsThePassesOneByOneChargedAtOnce) {
    const auto count_channel_0 = [](Pc& pc, uint8_t control, uint16_t count) {
        pc.port_write(0x43, control);
        pc.port_write(0x40, uint8_t(count & 0xFF));
        pc.port_write(0x40, uint8_t(count >> 8));
    };
    const Scenario scenarios[] = {
        {"the BIOS's ticks", 200 * kMillisecond, [](Pc&) {}, nullptr, 3},
        {"mode 2, 300 clocks", 8 * kMillisecond, [&](Pc& pc) { count_channel_0(pc, 0x34, 300); }, nullptr, 30},
        {"mode 3, 55 clocks", 4 * kMillisecond, [&](Pc& pc) { count_channel_0(pc, 0x36, 55); }, nullptr, 40},
        {"mode 3 rewritten mid-period", 8 * kMillisecond, [&](Pc& pc) { count_channel_0(pc, 0x36, 1000); },
         [&](Pc& pc) {
             pc.port_write(0x40, 0xBD);  // 701: the reload waits for the period's end
             pc.port_write(0x40, 0x02);
         },
         12},
        {"a routine without an end of interrupt", 8 * kMillisecond,
         [&](Pc& pc) {
             count_channel_0(pc, 0x34, 300);
             pc.vector_set(8, pc.routine_address([] {}));
         },
         nullptr, 1},
    };
    for (const char* cpu : {"8088-4.77", "286-12", "386dx-33", "486dx2-66"}) {
        for (const Scenario& scenario : scenarios) {
            const std::vector<PortEvent> batched = events_of(cpu, scenario, true);
            const std::vector<PortEvent> one_by_one = events_of(cpu, scenario, false);
            size_t interrupts = 0;
            for (const PortEvent& event : one_by_one) interrupts += event.kind == PortEvent::Kind::interrupt;
            EXPECT_GE(interrupts, scenario.interrupts) << cpu << ", " << scenario.name;
            ASSERT_EQ(batched.size(), one_by_one.size()) << cpu << ", " << scenario.name;
            for (size_t i = 0; i < batched.size(); ++i) {
                const PortEvent &a = batched[i], &b = one_by_one[i];
                EXPECT_TRUE(a.time_units == b.time_units && a.kind == b.kind && a.port == b.port && a.value == b.value)
                    << cpu << ", " << scenario.name << ", event " << i << ": " << a.time_units << " against "
                    << b.time_units;
            }
        }
    }
}

}  // namespace
