// The page's side of the web host (main.cpp): each function hands what the
// program does to the worker's callbacks on the module.
mergeInto(LibraryManager.library, {
    web_console: function (stream, text, length) {
        Module['onConsole'](stream, UTF8ToString(text, length));
    },
    web_sound_start: function (rateHz) {
        Module['onSoundStart'](rateHz);
    },
    web_samples: function (samples, count) {
        Module['onSamples'](HEAP16.subarray(samples >> 1, (samples >> 1) + count));
    },
    // The answers typed so far, UTF-8, one line each: at most count bytes and
    // never past the end of a line, so that the console echoes line by line.
    // 0 when none is left.
    web_input: function (bytes, count) {
        const input = Module['input'];
        const start = Module['inputAt'];
        if (start >= input.length) return 0;
        const newline = input.indexOf(10, start);
        const end = Math.min(newline < 0 ? input.length : newline + 1, start + count);
        HEAPU8.set(input.subarray(start, end), bytes);
        Module['inputAt'] = end;
        return end - start;
    },
    web_input_wanted: function (kind) {
        Module['onInputWanted'](['line', 'number', 'key'][kind]);
    },
    // Whether the page wants the widths written, for its quality report.
    web_report_wanted: function () {
        return Module['report'] ? 1 : 0;
    },
    web_pulse_writes: function (times, counts, count) {
        Module['onPulseWrites'](HEAPF64.slice(times >> 3, (times >> 3) + count), HEAPU8.slice(counts, counts + count));
    },
    web_refused: function (message) {
        Module['onRefused'](UTF8ToString(message));
    },
});
