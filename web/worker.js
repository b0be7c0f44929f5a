// The rendering worker. Each run is one program started on a freshly powered
// virtual PC through libbliptone's run (the same code as `bliptone play`),
// in a new WebAssembly instance of the players' module (compiled once): a
// build without threads runs one run an instance, so the program's state
// record starts at its initial values as it does on DOS. The console, the
// progress and the sound come back as messages while it runs; when the
// dialogue waits for an answer the run is suspended, the page is asked, and
// the answer it sends goes to the same run, which goes on. A file longer
// than the program holds plays as several such runs, one part each, as the
// companion's core plans them, joined without a gap.
//
// Page to worker:
//   {type: 'run', program, args, env, file: {name, bytes}, report, split}
//       program  'blipnear', 'blipfar' or 'blipirq'
//       args     the command line after the program's name ([] for the dialogue)
//       env      machine settings by the names of the BLIPTONE_* variables,
//                BLIPTONE_RATE among them (the rate of the sound)
//       report   whether to collect the widths written, for the quality report
//       split    {setting, signed}: play a file longer than the program
//                holds in parts, at that setting (null: one run, whatever
//                its length, as the dialogue has it)
//   {type: 'answer', text}   the answer to the question the run waits on,
//                            one line ended by "\n"
// Worker to page:
//   {type: 'started'}                              a run (a new instance) started
//   {type: 'console', stream: 'out'|'err'|'echo'|'show'|'clear', text}
//   {type: 'progress', samples, part, parts, elapsedMs}
//                                                  samples of the whole sound so far, in part
//                                                  (from 0) of parts
//   {type: 'input', kind: 'line'|'number'|'key'}   the run waits for an answer
//   {type: 'refused', message}                     the machine cannot start with these settings
//   {type: 'done', status, pcm (Int16Array), rateHz, elapsedMs, writes, parts}
//       writes   {times (Float64Array, thousandths of a timer clock), counts (Uint8Array)},
//                the widths written to channel 2 while the speaker was connected,
//                on the joined time line of all parts
//       parts    the runs it took; with more than one, fitSeconds (what one run
//                holds) and plan {parts, prefix: as page_plan_parts has them,
//                cuts: [from, to] of each run's sound that the joined sound takes}
//   {type: 'failed', message}                      the worker itself went wrong
'use strict';

const kProgressIntervalMs = 100;
const streams = ['out', 'err', 'echo', 'show', 'clear'];
const programs = ['blipnear', 'blipfar', 'blipirq'];  // bliptone_program's numbers
let players = null;
let core = null;
let answered = null;  // resolves the answer the run waits for

function compiledPlayers() {
    if (!players) {
        importScripts('bliptone_players.js');
        players = WebAssembly.compileStreaming(fetch('bliptone_players.wasm'));
    }
    return players;
}

function coreModule() {
    if (!core) {
        importScripts('bliptone_core.js');
        core = create_core();
    }
    return core;
}

// Calls a core function whose answer is JSON, with typed arrays copied into
// its memory for the call.
function coreCall(module, name, args) {
    const pointers = [];
    const values = args.map((arg) => {
        if (!ArrayBuffer.isView(arg)) return arg;
        const pointer = module._malloc(Math.max(1, arg.byteLength));
        module.HEAPU8.set(new Uint8Array(arg.buffer, arg.byteOffset, arg.byteLength), pointer);
        pointers.push(pointer);
        return pointer;
    });
    const types = values.map((value) => (typeof value === 'string' ? 'string' : 'number'));
    try {
        return JSON.parse(module.ccall(name, 'string', types, values));
    } finally {
        pointers.forEach((pointer) => module._free(pointer));
    }
}

// One run of the program on bytes as its sample file. progress(samples) is
// told the samples rendered so far.
async function runOnce(job, bytes, report, progress) {
    const wasm = await compiledPlayers();
    const run = { chunks: [], samples: 0, rateHz: Number(job.env.BLIPTONE_RATE), refused: null, writes: null };
    const module = await create_players({
        instantiateWasm(imports, done) {
            WebAssembly.instantiate(wasm, imports).then((instance) => done(instance, wasm));
            return {};
        },
        print: (text) => console.log(text),
        printErr: (text) => console.error(text),
        onConsole(stream, text) {
            postMessage({ type: 'console', stream: streams[stream], text });
        },
        onSamples(view) {
            run.chunks.push(view.slice());
            run.samples += view.length;
            progress(run.samples);
        },
        onInputWanted(kind) {
            postMessage({ type: 'input', kind });
            return new Promise((resolve) => { answered = resolve; });
        },
        onPulseWrites(times, counts) { run.writes = { times, counts }; },
    });
    postMessage({ type: 'started' });
    const call = (name, types, values) => module.ccall(name, types[0], types.slice(1), values);
    const made = call('page_run_create', ['number', 'number'], [programs.indexOf(job.program)]);
    if (made !== 0) throw new Error(`no run of ${job.program}: ${made}`);
    for (const [name, value] of Object.entries(job.env)) {
        const problem = call('page_run_setting', ['string', 'string', 'string'], [name, value]);
        if (problem) return { ...run, refused: problem };
    }
    job.args.forEach((argument) => call('page_run_argument', [null, 'string'], [argument]));
    const file = module._malloc(Math.max(1, bytes.length));
    module.HEAPU8.set(bytes, file);
    const filed = call('page_run_file', ['number', 'string', 'number', 'number'], [job.file.name, file, bytes.length]);
    module._free(file);
    if (filed !== 0) throw new Error(call('page_run_error', ['string'], []));
    run.status = await module.ccall('page_run', 'number', ['number'], [report ? 1 : 0], { async: true });
    if (run.status < 0) throw new Error(call('page_run_error', ['string'], []));
    return run;
}

function joined(chunks, length, Type) {
    const out = new Type(length);
    let at = 0;
    for (const chunk of chunks) {
        out.set(chunk, at);
        at += chunk.length;
    }
    return out;
}

async function run(job) {
    const bytes = job.file.bytes;
    const plan = job.split
        ? coreCall(await coreModule(), 'page_plan_parts', [job.program, job.env.BLIPTONE_CPU, job.split.setting,
                                                           job.split.signed ? 1 : 0, bytes, bytes.length, job.file.name, 1])
        : { parts: [{}] };
    if (plan.problem) return postMessage({ type: 'failed', message: plan.problem });
    // The render's time runs from here: the plan's module loads once a worker.
    const started = performance.now();
    let lastProgress = 0;
    let before = 0;  // samples of the parts already joined
    let part = 0;
    const progress = (samples) => {
        const now = performance.now();
        if (now - lastProgress < kProgressIntervalMs) return;
        lastProgress = now;
        postMessage({ type: 'progress', samples: before + samples, part, parts: plan.parts.length,
                      elapsedMs: now - started });
    };
    if (plan.parts.length === 1) {
        const once = await runOnce(job, bytes, job.report, progress);
        if (once.refused !== null) return postMessage({ type: 'refused', message: once.refused });
        const pcm = joined(once.chunks, once.samples, Int16Array);
        const { writes } = once;
        return postMessage({ type: 'done', status: once.status, pcm, rateHz: once.rateHz, parts: 1, writes,
                             elapsedMs: performance.now() - started },
                           [pcm.buffer, ...(writes ? [writes.times.buffer, writes.counts.buffer] : [])]);
    }

    // In parts: each run's own sound is cut out as soon as it ends, and its
    // run, its sample file and the rest of its sound are let go.
    const module = await coreModule();
    const sound = [];
    const cuts = [];
    const times = [], counts = [];
    let rateHz = 0;
    for (const [index, { leadBegin, runOnEnd }] of plan.parts.entries()) {
        part = index;
        const sample = new Uint8Array(2 + runOnEnd - leadBegin);
        sample.set(plan.prefix);
        sample.set(bytes.subarray(leadBegin, runOnEnd), 2);
        const once = await runOnce(job, sample, true, progress);
        if (once.refused !== null) return postMessage({ type: 'refused', message: once.refused });
        if (once.status !== 0) {
            return postMessage({ type: 'done', status: once.status, pcm: new Int16Array(0), rateHz: once.rateHz,
                                 parts: index + 1, writes: null, elapsedMs: performance.now() - started });
        }
        rateHz = once.rateHz;
        const partPcm = joined(once.chunks, once.samples, Int16Array);
        const cut = coreCall(module, 'page_join_part', [index, once.writes.times, once.writes.counts,
                                                          once.writes.counts.length, rateHz, partPcm.length]);
        if (cut.problem) return postMessage({ type: 'failed', message: cut.problem });
        sound.push(partPcm.slice(cut.from, cut.to));
        cuts.push([cut.from, cut.to]);
        before += cut.to - cut.from;
        if (job.report) {
            times.push(new Float64Array(module.HEAPU8.buffer, cut.times, cut.writes).slice());
            counts.push(module.HEAPU8.slice(cut.counts, cut.counts + cut.writes));
        }
    }
    const pcm = joined(sound, before, Int16Array);
    sound.length = 0;
    let writes = null;
    if (job.report) {
        const total = counts.reduce((sum, part) => sum + part.length, 0);
        writes = { times: joined(times, total, Float64Array), counts: joined(counts, total, Uint8Array) };
    }
    postMessage({ type: 'done', status: 0, pcm, rateHz, parts: plan.parts.length, fitSeconds: plan.fitSeconds,
                  plan: { parts: plan.parts, prefix: plan.prefix, cuts }, writes,
                  elapsedMs: performance.now() - started },
                [pcm.buffer, ...(writes ? [writes.times.buffer, writes.counts.buffer] : [])]);
}

self.onmessage = (event) => {
    if (event.data.type === 'answer' && answered) {
        const answer = answered;
        answered = null;
        answer(event.data.text);
        return;
    }
    if (event.data.type !== 'run') return;
    run(event.data).catch((error) => postMessage({ type: 'failed', message: String(error && error.message || error) }));
};
