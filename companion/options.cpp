#include "companion/options.h"

#include <charconv>

#include "companion/failure.h"

namespace companion {
namespace {

template <class Number>
Number number_option(const std::string& option, const std::string& text) {
    Number value{};
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || end != text.data() + text.size() || text.empty())
        throw Failure(option + " " + text + ": expected a number", 2);
    return value;
}

}  // namespace

Options parse_options(int argc, char** argv, int first) {
    Options options;
    for (int index = first; index < argc; ++index) {
        std::string option = argv[index];
        if (option.size() > 1 && option[0] == '-') options.given.push_back(option);
        auto value = [&]() -> std::string {
            if (index + 1 >= argc) throw Failure(option + ": a value must follow", 2);
            return argv[++index];
        };
        if (option == "--program") options.program = value();
        else if (option == "--cpu") options.cpu = value();
        else if (option == "--rate") options.rate_hz = number_option<double>(option, value());
        else if (option == "--delay") options.delay = number_option<int32_t>(option, value());
        else if (option == "--speaker") options.speaker = value();
        else if (option == "--volume") {
            std::string text = value();
            if (text != "auto") options.volume = number_option<int32_t>(option, text);
        } else if (option == "--channel") {
            std::string text = value();
            if (text == "mix") options.channel = ChannelChoice::mix;
            else if (text == "left") options.channel = ChannelChoice::left;
            else if (text == "right") options.channel = ChannelChoice::right;
            else throw Failure("--channel " + text + ": expected left, right or mix", 2);
        } else if (option == "--seed") options.seed = number_option<uint64_t>(option, value());
        else if (option == "-o" || option == "--output") options.output = value();
        else if (option == "--report-json") options.report_json = value();
        else if (option == "--compare") options.compare = value();
        else if (option == "--signed") options.signed_samples = true;
        else if (option == "--split") options.split = true;
        else if (option == "--no-split") options.split = false;
        else if (option == "--live") options.live = true;
        else if (option == "--quiet") options.quiet = true;
        else if (option == "--table") options.table = true;
        else if (option.size() > 1 && option[0] == '-' && option != "-") throw Failure(option + ": unknown option", 2);
        else options.files.push_back(option);
    }
    return options;
}

void refuse_options(const Options& options, const std::string& command, std::initializer_list<const char*> refused) {
    for (const std::string& option : options.given)
        for (const char* name : refused)
            if (option == name) throw Failure(option + ": not an option of " + command, 2);
}

}  // namespace companion
