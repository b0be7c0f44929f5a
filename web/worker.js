// The rendering worker. Each run is one program started on a freshly powered
// virtual PC: a new WebAssembly instance (from the module compiled once), so
// that the program's state record starts zeroed as it does on DOS. The
// console, the progress and the sound come back as messages while it runs.
//
// Page to worker:
//   {type: 'run', program, args, env, file: {name, bytes}, input, report}
//       program  'blipnear', 'blipfar' or 'blipirq'
//       args     the command line after the program's name ([] for the dialogue)
//       env      machine settings, BLIPTONE_* as the native host reads them
//       input    the answers typed so far, one line each
//       report   whether to collect the widths written, for the quality report
// Worker to page:
//   {type: 'console', stream: 'out'|'err'|'echo'|'show'|'clear', text}
//   {type: 'progress', samples, elapsedMs}
//   {type: 'input', kind: 'line'|'number'|'key'}   the answers ran out: the run ends here
//   {type: 'refused', message}                     the machine cannot start with these settings
//   {type: 'done', status, pcm (Int16Array), rateHz, elapsedMs, writes}
//       writes   {times (Float64Array, thousandths of a timer clock), counts (Uint8Array)},
//                the widths written to channel 2 while the speaker was connected
//   {type: 'failed', message}                      the worker itself went wrong
'use strict';

const kProgressIntervalMs = 100;
const streams = ['out', 'err', 'echo', 'show', 'clear'];
const compiled = new Map();

function compiledProgram(program) {
    if (!compiled.has(program)) {
        importScripts(`${program}.js`);
        compiled.set(program, WebAssembly.compileStreaming(fetch(`${program}.wasm`)));
    }
    return compiled.get(program);
}

async function run(job) {
    const wasm = await compiledProgram(job.program);
    const factory = self[`create_${job.program}`];
    const chunks = [];
    let samples = 0;
    let rateHz = 0;
    let wanted = null;
    let refused = null;
    let writes = null;
    let lastProgress = 0;
    const started = performance.now();
    const module = await factory({
        noInitialRun: true,
        instantiateWasm(imports, done) {
            WebAssembly.instantiate(wasm, imports).then((instance) => done(instance, wasm));
            return {};
        },
        print: (text) => console.log(text),
        printErr: (text) => console.error(text),
        preRun: [(m) => {
            m.FS.writeFile(job.file.name, job.file.bytes);
            Object.assign(m.ENV, job.env);
        }],
        input: new TextEncoder().encode(job.input),
        report: job.report,
        inputAt: 0,
        onConsole(stream, text) {
            postMessage({ type: 'console', stream: streams[stream], text });
        },
        onSoundStart(rate) { rateHz = rate; },
        onSamples(view) {
            chunks.push(view.slice());
            samples += view.length;
            const now = performance.now();
            if (now - lastProgress >= kProgressIntervalMs) {
                lastProgress = now;
                postMessage({ type: 'progress', samples, elapsedMs: now - started });
            }
        },
        onInputWanted(kind) { wanted = kind; },
        onPulseWrites(times, counts) { writes = { times, counts }; },
        onRefused(message) { refused = message; },
    });
    const status = module.callMain(job.args);
    const elapsedMs = performance.now() - started;
    if (refused !== null) return postMessage({ type: 'refused', message: refused });
    if (wanted) return postMessage({ type: 'input', kind: wanted });
    const pcm = new Int16Array(samples);
    let at = 0;
    for (const chunk of chunks) {
        pcm.set(chunk, at);
        at += chunk.length;
    }
    postMessage({ type: 'done', status, pcm, rateHz, elapsedMs, writes },
                [pcm.buffer, ...(writes ? [writes.times.buffer, writes.counts.buffer] : [])]);
}

self.onmessage = (event) => {
    if (event.data.type !== 'run') return;
    run(event.data).catch((error) => postMessage({ type: 'failed', message: String(error && error.message || error) }));
};
