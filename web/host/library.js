// The page's side of the page's run (page_run.cpp): each function hands what
// the program does to the worker's callbacks on the module.
mergeInto(LibraryManager.library, {
    web_console: function (stream, text, length) {
        Module['onConsole'](stream, UTF8ToString(text, length));
    },
    web_samples: function (samples, count) {
        Module['onSamples'](HEAP16.subarray(samples >> 1, (samples >> 1) + count));
    },
    // The program waits for an answer to question (0 a line, 1 a number,
    // 2 a key): the call is suspended until the page answers. The answer,
    // one line ended by "\n", UTF-8 in memory of malloc for the caller to
    // free.
    web_wait_answer: function (question) {
        return Asyncify.handleAsync(async () => {
            const answer = await Module['onInputWanted'](['line', 'number', 'key'][question]);
            const length = lengthBytesUTF8(answer) + 1;
            const bytes = _malloc(length);
            stringToUTF8(answer, bytes, length);
            return bytes;
        });
    },
    web_wait_answer__deps: ['malloc'],
    web_pulse_writes: function (times, counts, count) {
        Module['onPulseWrites'](HEAPF64.slice(times >> 3, (times >> 3) + count), HEAPU8.slice(counts, counts + count));
    },
});
