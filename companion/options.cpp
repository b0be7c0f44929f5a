/*
 * Turns the argument list into an Options in one pass from left to right. Each argument has any
 * "=value" split off, is noted in given if it is an option, and is then matched in one chain whose
 * branches call value() where they need one. Numbers go through whole_number or rate_number, which
 * refuse bad text with a Failure of status 2. refuse_options works from given and not from the
 * parsed fields, so an option is refused even when its value equals the default.
 */
#include "companion/options.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "companion/core/play_rate.h"
#include "companion/failure.h"

namespace companion {
namespace {

[[noreturn]] void refuse_value(const std::string& option, const std::string& text, const std::string& expected) {
    throw Failure(option + " " + text + ": expected " + expected, 2);
}

// A whole number of type Number from low to high, the whole text.
template <class Number>
Number whole_number(const std::string& option, const std::string& text, Number low, Number high,
                    const std::string& expected) {
    Number value{};
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the test of end refuses "80x",
    // which would otherwise pass as 80. A number too large for the type comes back as a problem,
    // not wrapped round. Leading spaces and a "+" are refused too.
    if (text.empty() || problem != std::errc() || end != text.data() + text.size() || value < low || value > high)
        refuse_value(option, text, expected);
    return value;
}

template <class Number>
std::string range_text(const char* what, Number low, Number high, const char* unit = "") {
    // With "a rate", 1, 9 and " Hz" this gives "a rate from 1 to 9 Hz".
    return std::string(what) + " from " + std::to_string(low) + " to " + std::to_string(high) + unit;
}

// A rate in hertz, fractions allowed: finite, within the rates a file may
// have (NaN and infinity fail the comparison).
double rate_number(const std::string& option, const std::string& text) {
    const std::string expected = range_text("a rate", kLowestFileRateHz, kHighestFileRateHz, " Hz");
    double value = 0;
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || problem != std::errc() || end != text.data() + text.size() ||
        !(value >= kLowestFileRateHz && value <= kHighestFileRateHz))
        refuse_value(option, text, expected);
    return value;
}

}  // namespace

Options parse_options(int argc, char** argv, int first) {
    Options options;
    for (int index = first; index < argc; ++index) {
        std::string option = argv[index];
        std::optional<std::string> attached;  // the value of --name=value
        // Only long options are split: a file name with "=" in it stays whole, and so does -o=x,
        // which is then refused as unknown.
        if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
            attached = option.substr(option.find('=') + 1);
            option.resize(option.find('='));
        }
        // A lone "-" is a file name, so it is not noted as an option.
        if (option.size() > 1 && option[0] == '-') options.given.push_back(option);
        bool value_taken = false;
        // Called only in branches that need a value, because it may move index. For --rate=11025
        // it returns the attached text; for --rate 11025 it steps onto the next argument, so that
        // the loop does not read it again as a file. That argument is taken whatever it begins
        // with, which lets --volume -5 through.
        auto value = [&]() -> std::string {
            value_taken = true;
            if (attached) return *attached;
            if (index + 1 >= argc) throw Failure(option + ": a value must follow", 2);
            return argv[++index];
        };
        if (option == "--program") options.program = value();
        else if (option == "--cpu") options.cpu = value();
        else if (option == "--rate") options.rate_hz = rate_number(option, value());
        else if (option == "--delay")
            options.delay = whole_number(option, value(), kLowestDelay, kHighestDelay,
                                         range_text("a delay", kLowestDelay, kHighestDelay));
        else if (option == "--speaker") options.speaker = value();
        else if (option == "--volume") {
            // The players' dialogue holds the volume in 16 bits, 0 being
            // automatic volume.
            std::string text = value();
            if (text != "auto")
                options.volume = whole_number<int32_t>(option, text, INT16_MIN, INT16_MAX,
                                                       "auto or " + range_text("a whole number", INT16_MIN, INT16_MAX));
        } else if (option == "--channel") {
            std::string text = value();
            if (text == "mix") options.channel = ChannelChoice::mix;
            else if (text == "left") options.channel = ChannelChoice::left;
            else if (text == "right") options.channel = ChannelChoice::right;
            else refuse_value(option, text, "left, right or mix");
        } else if (option == "--seed") {
            // The range is the whole type, so from_chars sets the limits: one more than the
            // highest value is out of range, and "-1" fails because an unsigned number takes no
            // minus sign.
            constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
            options.seed =
                whole_number<uint64_t>(option, value(), 0, most, range_text("a whole number", uint64_t(0), most));
        } else if (option == "--raw") {
            options.raw_rate_hz =
                whole_number<int32_t>(option, value(), kLowestFileRateHz, kHighestFileRateHz,
                                      range_text("a rate", kLowestFileRateHz, kHighestFileRateHz, " Hz"));
        } else if (option == "--channels") {
            options.raw_channels = whole_number<int32_t>(option, value(), 1, 2, "1 or 2");
        } else if (option == "-o" || option == "--output") options.output = value();
        else if (option == "--report-json") options.report_json = value();
        else if (option == "--compare") options.compare = value();
        else if (option == "--signed") options.signed_samples = true;
        else if (option == "--split") options.split = true;
        else if (option == "--no-split") options.split = false;
        else if (option == "--live") options.live = true;
        else if (option == "-q" || option == "--quiet") options.quiet = true;
        else if (option == "--table") options.table = true;
        else if (option == "-h" || option == "--help") options.help = true;
        else if (option.size() > 1 && option[0] == '-' && option != "-") throw Failure(option + ": unknown option", 2);
        else options.files.push_back(option);
        // This can be told only after the chain: a branch that did not call value() leaves
        // value_taken false, so --quiet=1 is refused and its "1" is not silently lost.
        if (attached && !value_taken) throw Failure(option + ": takes no value", 2);
    }
    // Tested after the loop because --channels may come before --raw.
    if (options.raw_channels && !options.raw_rate_hz)
        throw Failure("--channels: only with --raw (a sound file says its own channels)", 2);
    return options;
}

// The outer loop follows the command line, so the message names the first refused option the user
// wrote. Names are compared as typed: to refuse an option with two spellings, such as -o and
// --output, the caller lists both.
void refuse_options(const Options& options, const std::string& command, std::initializer_list<const char*> refused) {
    for (const std::string& option : options.given)
        for (const char* name : refused)
            if (option == name) throw Failure(option + ": not an option of " + command, 2);
}

}  // namespace companion
