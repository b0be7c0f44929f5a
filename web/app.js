// The page: picks the sound, builds the program's command line and the
// machine's settings, runs the program in the worker, shows its console,
// plays and pictures the result.
import { drawSpectrogram, drawWaveform } from './analysis.js';
import { DosConsole } from './console.js';
import { wavBlob } from './wav.js';

const $ = (id) => document.getElementById(id);
const rawExtensions = /\.(raw|u8|s8|ub|sb|pcm|sam|snd)$/i;
// The form fields that stand for each machine setting, and where their
// messages go.
const settingFields = {
    BLIPTONE_RATE: ['Output rate', 'output-rate-info'],
    BLIPTONE_CPU: ['Processor', 'settings-error'],
    BLIPTONE_SPEAKER: ['Speaker', 'settings-error'],
};

const page = {
    file: null,          // the File picked
    fileSerial: 0,       // counts the picks, so that a result belongs to one
    decoding: false,     // the browser is decoding the file picked
    decoded: null,       // its AudioBuffer, when the browser could decode it
    sample: null,        // {name, bytes, rateHz}: the sample file the program is given
    worker: null,
    waiting: false,      // the worker's run waits for a dialogue answer
    audio: null,         // the AudioContext of "Play the source", made on its first press
    sourceNode: null,    // the source playing now
    playing: false,      // the result is playing
    result: null,        // {key, url, name, rateHz, seconds, parts}: the WAV rendered
    plan: null,          // how a file played in parts was split and joined
    settingProblems: [], // [{place, text}]: settings that block Play
    expectedSamples: 0,
    // What the tests and the benchmark read.
    ready: false,        // the core's ranges and defaults are in the form
    checking: false,     // the settings are being checked
    state: 'idle',       // idle, decoding, running, waiting, reporting, done, error
    runs: 0,             // renders started
    instances: 0,        // program runs the worker started for the last render (parts, or one)
    stdout: '',
    stderr: '',
    message: '',         // the last error shown, and the id of the element it is in
    errorAt: '',
    elapsedMs: 0,
};
window.bliptone = page;

const screen = new DosConsole($('console-screen'), $('console-input'), (answer) => answerTyped(answer));
const player = $('result-audio');

function setStatus(text, state) {
    $('status').textContent = text;
    if (state) page.state = state;
}

// An error beside the control it concerns: the file picker (file-error),
// a setting (its info line, or settings-error) or the run (run-error).
function showError(place, text) {
    const element = $(place);
    element.textContent = text;
    element.classList.add('error');
    page.message = text;
    page.errorAt = place;
    page.state = 'error';
}

function clearError(place) {
    if (page.errorAt === place) {
        page.message = '';
        page.errorAt = '';
        if (page.state === 'error') page.state = 'idle';
    }
    $(place).textContent = '';
}

function updateButtons() {
    const play = $('play');
    play.textContent = page.decoding ? 'Decoding…' : 'Play';
    play.disabled = page.decoding || page.running || page.settingProblems.length > 0;
    $('stop').disabled = !page.running && !page.waiting && !page.playing && !(player.src && player.currentTime > 0 && !player.ended);
}

// ---- The sound file ---------------------------------------------------------

function isRaw() { return $('raw-file').checked; }

function unreadableText(file) {
    return `${file.name} cannot be read as sound: the browser does not know its format ` +
        '(WAV, MP3, Ogg and FLAC are). If it holds raw 8-bit samples, tick "Raw 8-bit samples" and give their rate.';
}

async function filePicked(file) {
    page.file = file;
    const serial = ++page.fileSerial;
    page.decoded = null;
    clearError('file-error');
    clearError('run-error');
    $('raw-file').checked = rawExtensions.test(file.name);
    if (isRaw()) {
        $('source-info').textContent = `${file.name}: ${file.size} bytes of raw 8-bit samples`;
        checkSettings();
        return;
    }
    page.decoding = true;
    page.state = 'decoding';
    $('source-info').textContent = `${file.name}: decoding…`;
    updateButtons();
    let decoded = null;
    try {
        const bytes = await file.arrayBuffer();
        decoded = await new OfflineAudioContext(1, 1, 44100).decodeAudioData(bytes);
    } catch (error) {
        decoded = null;
    }
    if (serial !== page.fileSerial) return;  // another file was picked meanwhile
    page.decoding = false;
    if (page.state === 'decoding') page.state = 'idle';
    page.decoded = decoded;
    if (decoded) {
        $('source-info').textContent = `${file.name}: ${decoded.duration.toFixed(2)} s, ${decoded.sampleRate} Hz, ` +
            `${decoded.numberOfChannels} channel${decoded.numberOfChannels > 1 ? 's' : ''}; ` +
            "converted to 8-bit samples at the program's rate";
    } else {
        $('source-info').textContent = `${file.name}: ${file.size} bytes`;
        if (!isRaw()) showError('file-error', unreadableText(file));
    }
    await checkSettings();
}

// The decoded sound as 8-bit mono samples at rateHz, in the format the
// options tell the program (/S signed, /C each sample twice, as two
// channels), and the samples before they were made 8-bit (the source of
// the quality report). The browser resamples (OfflineAudioContext runs from
// 3000 Hz up; lower rates are rendered at a multiple and averaged down).
async function convertedSamples(buffer, rateHz, { signed, twoChannels }) {
    const factor = Math.ceil(3000 / rateHz);
    const renderRate = rateHz * factor;
    const frames = Math.max(1, Math.round(buffer.duration * renderRate));
    const context = new OfflineAudioContext(1, frames, renderRate);
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.connect(context.destination);
    node.start();
    const mono = (await context.startRendering()).getChannelData(0);
    const source = new Float32Array(Math.floor(mono.length / factor));
    const step = twoChannels ? 2 : 1;
    const bytes = new Uint8Array(source.length * step);
    for (let i = 0; i < source.length; ++i) {
        let sum = 0;
        for (let k = 0; k < factor; ++k) sum += mono[i * factor + k];
        source[i] = sum / factor;
        const level = Math.min(127, Math.max(-127, Math.round(source[i] * 127)));
        bytes.fill(signed ? level & 0xFF : level + 128, i * step, (i + 1) * step);
    }
    return { bytes, source };
}

function dosName(name) { return name.replace(/[\\/:*?"<>|\s]+/g, '_') || 'SAMPLE.RAW'; }

// The sample file the program opens, made from the file picked.
async function sampleFile(rateHz) {
    if (isRaw()) {
        const fileRateHz = Number($('raw-rate').value);
        return { name: dosName(page.file.name), bytes: new Uint8Array(await page.file.arrayBuffer()),
                 rateHz: fileRateHz, fileRateHz };
    }
    const name = dosName(page.file.name.replace(/\.[^.]*$/, '') + '.raw');
    const { bytes, source } = await convertedSamples(page.decoded, rateHz,
        { signed: $('option-s').checked, twoChannels: $('option-c').checked });
    // The sound before it was made 8-bit is the report's source, and kept only for it.
    return { name, bytes, source: $('quality-report').checked ? source : null, rateHz,
             fileRateHz: page.decoded.sampleRate };
}

// ---- Settings -----------------------------------------------------------------

function program() { return $('program').value; }
function playsByDelay() { return program() !== 'blipirq'; }

function programChanged() {
    $('frequency-field').hidden = playsByDelay();
    $('delay-field').hidden = !playsByDelay();
    $('option-v-label').hidden = !playsByDelay();
}

function machineSettings() {
    return { BLIPTONE_CPU: $('cpu').value, BLIPTONE_RATE: $('output-rate').value.trim(),
             BLIPTONE_SPEAKER: $('speaker').value };
}

// ---- The companion's core: delay calculator, ranges, quality report ---------

const core = create_core();

async function coreAnswer(name, types, values) {
    const module = await core;
    return JSON.parse(module.ccall(name, 'string', types, values));
}

function playRate(givenSetting, value) {
    return coreAnswer('page_play_rate', ['string', 'string', 'number', 'number'],
                      [program(), $('cpu').value, givenSetting ? 1 : 0, value]);
}

// The number the command line carries and the rate the samples are made for
// (the rate the program really plays at), with rate.problem when the
// program does not take it.
async function programNumber() {
    if (!playsByDelay()) {
        const number = $('frequency').value.trim();
        const rate = await playRate(true, Number(number));
        return { number, rateHz: rate.rateHz || Number(number), rate };
    }
    if ($('delay-by-count').checked) {
        const number = $('delay').value.trim();
        const rate = await playRate(true, Number(number));
        return { number, rateHz: rate.rateHz || Number($('wanted-rate').value), rate };
    }
    const rate = await playRate(false, Number($('wanted-rate').value));
    if (rate.problem) return { number: '', rateHz: 0, rate };
    $('delay').value = String(rate.setting);
    return { number: String(rate.setting), rateHz: rate.rateHz, rate };
}

// Whether a number typed is a whole number, as the programs read them.
function wholeNumber(text) { return /^[0-9]+$/.test(text); }

// What blocks Play, each where it shows: the program's setting (as the
// command line refuses it), the rate a decoded sound can be made for, and
// the machine's own settings.
async function settingProblems() {
    const problems = [];
    const choice = await programNumber();
    const rateInfo = playsByDelay() ? 'delay-info' : 'frequency-info';
    const { rate } = choice;
    if (!choice.number && !rate.problem) problems.push({ place: rateInfo, text: 'Give a whole number.' });
    else if (rate.problem) problems.push({ place: rateInfo, text: rate.problem });
    else if (!wholeNumber(choice.number)) problems.push({ place: rateInfo, text: `${choice.number}: give a whole number.` });
    else if (page.decoded && !isRaw() && !(choice.rateHz >= 1000 && choice.rateHz <= 192000))
        problems.push({ place: rateInfo,
                        text: `${choice.rateHz.toFixed(1)} Hz: the sound can be converted for rates from 1000 to 192000 Hz.` });
    const settings = machineSettings();
    const machine = await coreAnswer('page_machine_problem', ['string', 'string', 'string'],
                                     [settings.BLIPTONE_CPU, settings.BLIPTONE_RATE, settings.BLIPTONE_SPEAKER]);
    if (machine.problem) problems.push(machineProblem(machine.problem));
    return { problems, choice };
}

// "BLIPTONE_RATE=5000: expected ..." names the form's field instead.
function machineProblem(message) {
    const [, variable, value, reason] = message.match(/^([A-Z_]+)=(.*?): (.*)$/) || [];
    const [field, place] = settingFields[variable] || [];
    return field ? { place, text: `${field} ${value || '(empty)'}: ${reason}` } : { place: 'settings-error', text: message };
}

// Runs after every change of a setting; the last one started decides.
let settingsChecks = 0;
async function checkSettings() {
    const ticket = ++settingsChecks;
    page.checking = true;
    const { problems, choice } = await settingProblems();
    if (ticket !== settingsChecks) return;
    page.checking = false;
    for (const place of ['frequency-info', 'delay-info', 'output-rate-info', 'settings-error']) {
        $(place).classList.remove('error');
        if (page.errorAt === place) clearError(place);
        $(place).textContent = '';
    }
    const { rate } = choice;
    if (!rate.problem && choice.number) {
        const info = playsByDelay() ? $('delay-info') : $('frequency-info');
        info.textContent = playsByDelay() ? `delay ${rate.setting} plays ${rate.rateHz.toFixed(1)} samples a second`
                                          : `plays ${rate.rateHz.toFixed(1)} samples a second`;
        if (!rate.widestFits) info.textContent += '; the widest pulses fill the whole sample period';
    }
    page.settingProblems = problems;
    for (const { place, text } of problems) showError(place, text);
    updateButtons();
}

// Copies a typed array into the core module's memory; the caller frees it.
function copyIn(module, array) {
    const pointer = module._malloc(Math.max(1, array.byteLength));
    new Uint8Array(module.HEAPU8.buffer, pointer, array.byteLength).set(new Uint8Array(array.buffer, array.byteOffset, array.byteLength));
    return pointer;
}

async function resampled(floats, fromHz, toHz) {
    if (!(toHz >= 3000 && toHz <= 768000) || floats.length === 0) return new Float32Array(0);
    const frames = Math.max(1, Math.round(floats.length * toHz / fromHz));
    const context = new OfflineAudioContext(1, frames, toHz);
    const buffer = context.createBuffer(1, floats.length, fromHz);
    buffer.copyToChannel(floats, 0);
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.connect(context.destination);
    node.start();
    return (await context.startRendering()).getChannelData(0);
}

async function showReport(writes, pcm, rateHz, parts) {
    const box = $('report');
    box.replaceChildren();
    if (!writes) return;
    const module = await core;
    const source = page.sample.source || sourceFloats();
    const atRate = await resampled(Float32Array.from(pcm, (v) => v / 32768), rateHz, page.played.rateHz);
    const arrays = [writes.times, writes.counts, pcm, source, atRate];
    const pointers = arrays.map((array) => copyIn(module, array));
    const answer = JSON.parse(module.ccall('page_report', 'string',
        ['string', 'string', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number'],
        [program(), $('cpu').value, Number(page.played.number), playsByDelay() && $('option-v').checked ? 1 : 0,
         parts, page.sample.fileRateHz, pointers[0], pointers[1], writes.counts.length, pointers[2], pcm.length,
         pointers[3], source.length, pointers[4], atRate.length]));
    pointers.forEach((pointer) => module._free(pointer));
    page.report = answer;
    const heading = document.createElement('h3');
    heading.textContent = 'Quality report';
    const text = document.createElement('pre');
    text.textContent = answer.text || answer.problem;
    box.append(heading, text);
}

function commandLine(sampleName, number) {
    const args = [sampleName, number];
    if ($('option-c').checked) args.push('/C');
    if ($('option-s').checked) args.push('/S');
    if (playsByDelay() && $('option-v').checked) args.push('/V');
    return args;
}

// Everything a render depends on: the same key plays the same result.
function runKey(number) {
    const fields = ['raw-file', 'raw-rate', 'program', 'cpu', 'speaker', 'output-rate', 'option-c', 'option-s',
                    'option-v', 'quality-report'];
    return JSON.stringify([page.fileSerial, number, ...fields.map((id) => ($(id).type === 'checkbox' ? $(id).checked : $(id).value))]);
}

// The WAV's name: the input's, the program and its setting
// (speech-blipfar-d40.wav, song-blipirq-22050.wav).
function resultName(number) {
    const base = page.file.name.replace(/\.[^.]*$/, '') || 'sound';
    const setting = page.dialogue ? '' : playsByDelay() ? `-d${number}` : `-${number}`;
    return `${base}-${program()}${setting}.wav`;
}

// ---- Running ------------------------------------------------------------------

// One worker serves run after run (it keeps the compiled programs); a run
// still going or waiting for an answer when another starts, or stopped,
// goes with its worker.
function idleWorker() {
    if (page.worker && (page.running || page.waiting)) stopWorker();
    if (!page.worker) {
        page.worker = new Worker('worker.js');
        page.worker.onmessage = (event) => workerSaid(event.data);
        page.worker.onerror = (event) => {
            stopWorker();
            runFailed(`The page's worker failed: ${event.message}`);
        };
    }
    return page.worker;
}

function stopWorker() {
    if (page.worker) page.worker.terminate();
    page.worker = null;
    page.running = false;
    page.waiting = false;
}

async function play() {
    clearError('run-error');
    if (!page.file) return showError('file-error', 'Choose a sound file first.');
    if (page.decoding) return;  // Play waits, disabled, until the file is decoded
    if (!isRaw() && !page.decoded) return showError('file-error', unreadableText(page.file));
    clearError('file-error');
    await checkSettings();
    if (page.settingProblems.length > 0) return;
    stopSound();
    const played = await programNumber();
    const dialogue = $('form-dialogue').checked;
    const key = runKey(played.number);
    if (!dialogue && page.result && page.result.key === key) return replay();
    const { number, rateHz } = played;
    page.played = played;
    page.sample = await sampleFile(rateHz);
    page.dialogue = dialogue;
    page.args = page.dialogue ? [] : commandLine(page.sample.name, number);
    page.pending = { key, name: resultName(number) };
    const samples = page.sample.bytes.length / ($('option-c').checked ? 2 : 1);
    page.expectedSamples = samples / rateHz * Number($('output-rate').value);
    drawSource();
    startRun();
}

function startRun() {
    const worker = idleWorker();
    page.running = true;
    page.runs += 1;
    page.instances = 0;
    page.stdout = '';
    page.stderr = '';
    clearResult();
    screen.clear();
    screen.write(`C:\\BLIPTONE>${[program(), ...page.args].join(' ')}\n`);
    $('progress').value = 0;
    setStatus('Rendering…', 'running');
    updateButtons();
    worker.postMessage({
        type: 'run', program: program(), args: page.args, env: machineSettings(),
        file: { name: page.sample.name, bytes: page.sample.bytes },
        report: $('quality-report').checked && !page.dialogue,
        split: page.dialogue ? null : { setting: Number(page.played.number), signed: $('option-s').checked },
    });
}

// The run waits for the answer: it goes on with it.
function answerTyped(answer) {
    if (!page.waiting) return;
    page.waiting = false;
    page.running = true;
    setStatus('Rendering…', 'running');
    updateButtons();
    page.worker.postMessage({ type: 'answer', text: answer + '\n' });
}

function workerSaid(message) {
    switch (message.type) {
    case 'started':
        page.instances += 1;
        break;
    case 'console':
        if (message.stream === 'out') page.stdout += message.text;
        if (message.stream === 'err') page.stderr += message.text;
        screen.show(message.stream, message.text);
        break;
    case 'progress': {
        const seconds = message.samples / Number($('output-rate').value);
        if (page.expectedSamples > 0) $('progress').value = Math.min(0.99, message.samples / page.expectedSamples);
        const inPart = message.parts > 1 ? ` part ${message.part + 1} of ${message.parts},` : '';
        setStatus(`Rendering:${inPart} ${seconds.toFixed(1)} s of sound so far`);
        break;
    }
    case 'input':
        page.running = false;
        page.waiting = true;
        updateButtons();
        setStatus(`The program is waiting for your answer (the sample file is ${page.sample.name}; ` +
                  'Enter ends a name or a number).', 'waiting');
        screen.ask(message.kind);
        break;
    case 'refused': {
        const { place, text } = machineProblem(message.message);
        runEnded();
        showError(place, text);
        break;
    }
    case 'failed':
        stopWorker();
        runFailed(`The run failed: ${message.message}`);
        break;
    case 'done':
        runDone(message);
        break;
    }
}

function runEnded() {
    page.running = false;
    setStatus('');
    $('progress').value = 0;
    updateButtons();
}

function runFailed(text) {
    runEnded();
    showError('run-error', text);
}

// The result and everything shown of it go, the WAV's memory with them.
function clearResult() {
    player.pause();
    player.removeAttribute('src');
    player.load();
    $('player').hidden = true;
    if (page.result) URL.revokeObjectURL(page.result.url);
    page.result = null;
    page.report = null;
    $('report').replaceChildren();
    $('downloads').replaceChildren();
}

// A run that played nothing, or ended in the program's error, leaves no
// result: its reason beside Play, the program's own words on its console.
async function runWithoutSound(status) {
    const errorLine = (page.stderr.match(/ERROR:\s+(.*)/) || [])[1];
    let text = status === 0 ? `${page.program} ended without playing any sound.`
                            : `${page.program} stopped with status ${status}${errorLine ? `: ${errorLine}` : '.'}`;
    if (page.dialogue && /File too large/.test(page.stderr)) {
        const plan = await planWithoutParts();
        if (plan.problem) text += ` ${plan.problem}; with "Command line" the page plays it in parts.`;
    }
    runFailed(text);
}

// What a file too long for one run says: how many seconds fit.
async function planWithoutParts() {
    const module = await core;
    const pointer = copyIn(module, page.sample.bytes);
    try {
        return JSON.parse(module.ccall('page_plan_parts', 'string',
            ['string', 'string', 'number', 'number', 'number', 'number', 'string', 'number'],
            [program(), $('cpu').value, Number(page.played.number), $('option-s').checked ? 1 : 0, pointer,
             page.sample.bytes.length, page.sample.name, 0]));
    } finally {
        module._free(pointer);
    }
}

function runDone({ status, pcm, rateHz, elapsedMs, writes, parts, fitSeconds, plan }) {
    page.running = false;
    page.plan = plan || null;
    page.elapsedMs = elapsedMs;
    page.program = program().toUpperCase();
    const seconds = pcm.length / rateHz;
    if (status !== 0 || pcm.length === 0) return runWithoutSound(status);
    $('progress').value = 1;
    const times = seconds / (elapsedMs / 1000);
    const speed = elapsedMs > 0 ? ` (${times.toFixed(times < 10 ? 1 : 0)}x real time)` : '';
    const inParts = parts > 1 ? ` in ${parts} parts played back to back (${page.program} holds ${fitSeconds.toFixed(1)} s at a time)` : '';
    setStatus(`${page.program} ended normally: ${seconds.toFixed(2)} s of sound${inParts}, rendered in ` +
              `${(elapsedMs / 1000).toFixed(2)} s${speed}.`, 'reporting');
    page.result = { ...page.pending, url: URL.createObjectURL(wavBlob(pcm, rateHz)), rateHz, seconds, parts };
    player.src = page.result.url;
    $('player').hidden = false;
    player.play().catch(() => {});
    updateButtons();
    drawWaveform($('result-wave'), pcm, 1 / 32768);
    page.spectra.result = drawSpectrogram($('result-spectrum'), pcm, rateHz, rateHz / 2, 1 / 32768);
    showDownloads();
    showReport(writes, pcm, rateHz, parts).catch((error) => { $('report').textContent = `No report: ${error}`; })
        .finally(() => { if (page.state === 'reporting') page.state = 'done'; });
}

// The same result again, from its start, without rendering it again.
function replay() {
    player.currentTime = 0;
    player.play().catch(() => {});
}

function stop() {
    if (page.running || page.waiting) {
        stopWorker();
        setStatus('Stopped.', 'idle');
        $('progress').value = 0;
    }
    player.pause();
    if (player.src) player.currentTime = 0;
    stopSound();
    updateButtons();
}

// ---- Sound and pictures -------------------------------------------------------

// What the player shows beside its controls.
function playerChanged() {
    page.playing = !player.paused && !player.ended;
    const clock = (s) => `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}`;
    let text = '';
    if (page.result) {
        if (page.playing) text = `Playing ${page.result.name}`;
        else if (player.ended) text = `${page.result.name}: played to the end`;
        else if (player.currentTime > 0) text = `${page.result.name}: paused at ${clock(player.currentTime)}`;
        else text = page.result.name;
    }
    $('player-info').textContent = text;
    updateButtons();
}
for (const event of ['play', 'playing', 'pause', 'ended', 'emptied', 'seeked']) player.addEventListener(event, playerChanged);

function stopSound() {
    if (page.sourceNode) page.sourceNode.stop();
    page.sourceNode = null;
}

function playSource() {
    page.audio = page.audio || new AudioContext();
    page.audio.resume();
    stopSound();
    player.pause();
    const floats = sourceFloats();
    const buffer = page.audio.createBuffer(1, floats.length, page.sample.rateHz);
    buffer.copyToChannel(floats, 0);
    const node = page.audio.createBufferSource();
    node.buffer = buffer;
    node.connect(page.audio.destination);
    node.start();
    page.sourceNode = node;
}

// The source as the program plays it: the first channel, signed or not.
function sourceFloats() {
    const { bytes } = page.sample;
    const step = $('option-c').checked ? 2 : 1;
    const offset = $('option-s').checked ? 0 : 128;
    const floats = new Float32Array(Math.ceil(bytes.length / step));
    for (let i = 0; i < floats.length; ++i) floats[i] = (((bytes[i * step] - offset) << 24 >> 24)) / 128;
    return floats;
}

// Both spectrograms go up to half the output rate, so that a frequency sits
// at the same height in each.
page.spectra = {};
function drawSource() {
    const floats = sourceFloats();
    drawWaveform($('source-wave'), floats);
    page.spectra.source = drawSpectrogram($('source-spectrum'), floats, page.sample.rateHz || 11025,
                                          Number($('output-rate').value) / 2);
    $('play-source').disabled = !(page.sample.rateHz >= 3000);
}

// ---- Downloads ----------------------------------------------------------------

let dosBinaries = [];

function link(name, href) {
    const a = document.createElement('a');
    a.href = href;
    a.download = name;
    a.textContent = name;
    return a;
}

function showDownloads() {
    const sampleUrl = URL.createObjectURL(new Blob([page.sample.bytes], { type: 'application/octet-stream' }));
    $('downloads').replaceChildren('Download: ', link(page.result.name, page.result.url),
                                   link(page.sample.name, sampleUrl),
                                   ...dosBinaries.map((name) => link(name, `dos/${name}`)));
}

// For the tests: the WAV of the last result, base64.
page.wavBase64 = async () => {
    const bytes = new Uint8Array(await (await fetch(page.result.url)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
};

// ---- Wiring -------------------------------------------------------------------

$('file-input').addEventListener('change', (event) => {
    if (event.target.files.length > 0) filePicked(event.target.files[0]);
});
const drop = $('drop-zone');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer.files.length > 0) filePicked(event.dataTransfer.files[0]);
});
$('raw-file').addEventListener('change', () => {
    if (page.file && (isRaw() || page.decoded)) clearError('file-error');
    else if (page.file && !page.decoding) showError('file-error', unreadableText(page.file));
    checkSettings();
});
$('program').addEventListener('change', programChanged);
for (const id of ['program', 'cpu', 'frequency', 'wanted-rate', 'delay', 'delay-by-rate', 'delay-by-count',
                  'output-rate', 'speaker']) {
    $(id).addEventListener('change', () => checkSettings());
    $(id).addEventListener('input', () => checkSettings());
}
$('play').addEventListener('click', () => play().catch((error) => runFailed(String(error))));
$('stop').addEventListener('click', stop);
$('play-source').addEventListener('click', playSource);

// The ranges and the defaults are the companion's.
core.then((module) => {
    const limits = JSON.parse(module.ccall('page_limits', 'string', ['string'], [$('cpu').value]));
    $('program').value = limits.defaultProgram;
    $('frequency').value = String(limits.defaultRatesHz.blipirq);
    $('wanted-rate').value = String(limits.defaultRatesHz.blipfar);
    Object.assign($('delay'), { min: limits.lowestDelay, max: limits.highestDelay });
    Object.assign($('frequency'), { min: limits.lowestIrqRateHz, max: limits.highestIrqRateHz });
    programChanged();
    return checkSettings();
}).then(() => { page.ready = true; });
fetch('dos/manifest.json').then((r) => (r.ok ? r.json() : [])).then((names) => { dosBinaries = names; }).catch(() => {});
