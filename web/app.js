// The page: picks the sound, builds the program's command line and the
// machine's settings, runs the program in the worker, shows its console,
// plays and pictures the result.
import { drawSpectrogram, drawWaveform } from './analysis.js';
import { DosConsole } from './console.js';
import { wavFile } from './wav.js';

const $ = (id) => document.getElementById(id);
const rawExtensions = /\.(raw|u8|s8|ub|sb|pcm|sam|snd)$/i;
// The form fields that stand for each machine setting, for its messages.
const settingFields = { BLIPTONE_RATE: 'Output rate', BLIPTONE_CPU: 'Processor', BLIPTONE_SPEAKER: 'Speaker' };

const page = {
    file: null,          // the File picked
    decoded: null,       // its AudioBuffer, when the browser could decode it
    sample: null,        // {name, bytes, rateHz}: the sample file the program is given
    answers: [],         // dialogue answers typed so far
    worker: null,
    audio: null,         // the AudioContext, made on the first press of Play
    playing: null,       // the source node playing now
    result: null,        // {pcm, rateHz}
    expectedSamples: 0,
    // What the tests and the benchmark read.
    state: 'idle',       // idle, running, waiting, done, error
    stdout: '',
    stderr: '',
    message: '',
    elapsedMs: 0,
};
window.bliptone = page;

const screen = new DosConsole($('console-screen'), $('console-input'), (answer) => answerTyped(answer));

function setStatus(text, state) {
    $('status').textContent = text;
    if (state) page.state = state;
}

function showError(text) {
    $('settings-error').textContent = text;
    page.message = text;
    if (text) page.state = 'error';
}

// ---- The sound file ---------------------------------------------------------

function isRaw() { return $('raw-file').checked; }

async function filePicked(file) {
    page.file = file;
    page.decoded = null;
    showError('');
    $('raw-file').checked = rawExtensions.test(file.name);
    if (isRaw()) {
        $('source-info').textContent = `${file.name}: ${file.size} bytes of raw 8-bit samples`;
        return;
    }
    try {
        const bytes = await file.arrayBuffer();
        const context = new OfflineAudioContext(1, 1, 44100);
        page.decoded = await context.decodeAudioData(bytes);
        const d = page.decoded;
        $('source-info').textContent = `${file.name}: ${d.duration.toFixed(2)} s, ${d.sampleRate} Hz, ` +
            `${d.numberOfChannels} channel${d.numberOfChannels > 1 ? 's' : ''}; converted to 8-bit samples at the program's rate`;
    } catch (error) {
        $('source-info').textContent = `${file.name}: ${file.size} bytes`;
        showError(`${file.name} cannot be read as sound: the browser does not know its format ` +
            '(WAV, MP3, Ogg and FLAC are). If it holds raw 8-bit samples, tick "Raw 8-bit samples" and give their rate.');
    }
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
    return { name, bytes, source, rateHz, fileRateHz: page.decoded.sampleRate };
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

// ---- The delay calculator and the quality report (the companion's core) ----

const core = create_core();

async function playRate(givenSetting, value) {
    const module = await core;
    return JSON.parse(module.ccall('page_play_rate', 'string', ['string', 'string', 'number', 'number'],
                                   [program(), $('cpu').value, givenSetting ? 1 : 0, value]));
}

// The number the command line carries and the rate the samples are made for
// (the rate the program really plays at); null with the reason shown when
// no setting reaches the rate wanted.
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
    if (rate.problem) return null;
    $('delay').value = String(rate.setting);
    return { number: String(rate.setting), rateHz: rate.rateHz, rate };
}

async function showRate() {
    const choice = await programNumber();
    const info = playsByDelay() ? $('delay-info') : $('frequency-info');
    if (!choice) {
        info.textContent = (await playRate(false, Number($('wanted-rate').value))).problem;
        return;
    }
    const { rate } = choice;
    if (rate.problem) info.textContent = rate.problem;
    else if (playsByDelay()) info.textContent = `delay ${rate.setting} plays ${rate.rateHz.toFixed(1)} samples a second`;
    else info.textContent = `plays ${rate.rateHz.toFixed(1)} samples a second`;
    if (!rate.problem && !rate.widestFits) info.textContent += '; the widest pulses fill the whole sample period';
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

async function showReport(writes, floats, rateHz) {
    const box = $('report');
    box.replaceChildren();
    if (!writes || !page.played || page.played.rate.problem) return;
    const module = await core;
    const source = page.sample.source || sourceFloats();
    const atRate = await resampled(floats, rateHz, page.played.rateHz);
    const arrays = [writes.times, writes.counts, page.result.pcm, source, atRate];
    const pointers = arrays.map((array) => copyIn(module, array));
    const answer = JSON.parse(module.ccall('page_report', 'string',
        ['string', 'string', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number', 'number'],
        [program(), $('cpu').value, Number(page.played.number), playsByDelay() && $('option-v').checked ? 1 : 0,
         page.sample.fileRateHz, pointers[0], pointers[1], writes.counts.length, pointers[2], page.result.pcm.length,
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

// ---- Running ------------------------------------------------------------------

// One worker serves run after run (it keeps the compiled programs); a run
// still going when another starts, or stopped, goes with its worker.
function idleWorker() {
    if (page.worker && page.running) stopWorker();
    if (!page.worker) {
        page.worker = new Worker('worker.js');
        page.worker.onmessage = (event) => workerSaid(event.data);
        page.worker.onerror = (event) => {
            stopWorker();
            finishRun(`The page's worker failed: ${event.message}`);
        };
    }
    return page.worker;
}

function stopWorker() {
    if (page.worker) page.worker.terminate();
    page.worker = null;
    page.running = false;
}

async function play() {
    showError('');
    if (!page.file) return showError('Choose a sound file first.');
    if (!isRaw() && !page.decoded) return showError(`${page.file.name} cannot be read as sound; tick "Raw 8-bit samples" if it holds raw samples.`);
    page.audio = page.audio || new AudioContext();
    page.audio.resume();
    stopSound();
    const played = await programNumber();
    if (!played) return showError((await playRate(false, Number($('wanted-rate').value))).problem);
    const { number, rateHz } = played;
    if (!isRaw() && !(rateHz >= 1000 && rateHz <= 192000))
        return showError(`Sample rate ${rateHz} Hz: the sound can be converted for rates from 1000 to 192000 Hz.`);
    page.played = played;
    page.sample = await sampleFile(rateHz);
    page.answers = [];
    page.dialogue = $('form-dialogue').checked;
    page.args = page.dialogue ? [] : commandLine(page.sample.name, number);
    const samples = page.sample.bytes.length / ($('option-c').checked ? 2 : 1);
    page.expectedSamples = samples / rateHz * Number($('output-rate').value);
    drawSource();
    startRun();
}

function startRun() {
    const worker = idleWorker();
    page.running = true;
    page.stdout = '';
    page.stderr = '';
    screen.clear();
    screen.write(`C:\\BLIPTONE>${[program(), ...page.args].join(' ')}\n`);
    $('play').disabled = true;
    $('stop').disabled = false;
    $('progress').value = 0;
    setStatus('Running...', 'running');
    worker.postMessage({
        type: 'run', program: program(), args: page.args, env: machineSettings(),
        file: { name: page.sample.name, bytes: page.sample.bytes },
        input: page.answers.map((answer) => answer + '\n').join(''),
        report: $('quality-report').checked && !page.dialogue,
    });
}

function answerTyped(answer) {
    page.answers.push(answer);
    startRun();
}

function workerSaid(message) {
    switch (message.type) {
    case 'console':
        if (message.stream === 'out') page.stdout += message.text;
        if (message.stream === 'err') page.stderr += message.text;
        screen.show(message.stream, message.text);
        break;
    case 'progress': {
        const seconds = message.samples / Number($('output-rate').value);
        if (page.expectedSamples > 0) $('progress').value = Math.min(0.99, message.samples / page.expectedSamples);
        setStatus(`Rendering: ${seconds.toFixed(1)} s of sound so far`);
        break;
    }
    case 'input':
        page.running = false;
        $('stop').disabled = true;
        $('play').disabled = false;
        setStatus(`The program is waiting for your answer (the sample file is ${page.sample.name}; ` +
                  'Enter ends a name or a number).', 'waiting');
        screen.ask(message.kind);
        break;
    case 'refused': {
        // "BLIPTONE_RATE=5000: expected ..." names the form's field instead.
        const [, variable, value, reason] = message.message.match(/^([A-Z_]+)=(.*?): (.*)$/) || [];
        const field = settingFields[variable];
        finishRun(field ? `${field} ${value || '(empty)'}: ${reason}` : message.message);
        break;
    }
    case 'failed':
        stopWorker();
        finishRun(`The run failed: ${message.message}`);
        break;
    case 'done':
        runDone(message);
        break;
    }
}

function finishRun(error) {
    $('play').disabled = false;
    $('stop').disabled = true;
    page.running = false;
    if (error) {
        setStatus('');
        showError(error);
    }
}

function runDone({ status, pcm, rateHz, elapsedMs, writes }) {
    finishRun('');
    page.elapsedMs = elapsedMs;
    $('progress').value = 1;
    const seconds = pcm.length / rateHz;
    const times = seconds / (elapsedMs / 1000);
    const speed = elapsedMs > 0 ? ` (${times.toFixed(times < 10 ? 1 : 0)}x real time)` : '';
    const outcome = status === 0 ? 'ended normally' : `ended with status ${status}`;
    page.result = { pcm, rateHz, status };
    setStatus(`${program().toUpperCase()} ${outcome}: ${seconds.toFixed(2)} s of sound, rendered in ` +
              `${(elapsedMs / 1000).toFixed(2)} s${speed}.`, 'done');
    const floats = Float32Array.from(pcm, (v) => v / 32768);
    drawWaveform($('result-wave'), floats);
    drawSpectrogram($('result-spectrum'), floats, rateHz);
    showDownloads();
    if (pcm.length > 0) playSound(floats, rateHz);
    page.state = 'reporting';
    showReport(writes, floats, rateHz).catch((error) => { $('report').textContent = `No report: ${error}`; })
        .finally(() => { page.state = 'done'; });
}

function stop() {
    stopWorker();
    finishRun('');
    stopSound();
    setStatus('Stopped.', 'idle');
}

// ---- Sound and pictures -------------------------------------------------------

function stopSound() {
    if (page.playing) page.playing.stop();
    page.playing = null;
}

function playSound(floats, rateHz) {
    if (!page.audio) return;
    stopSound();
    const buffer = page.audio.createBuffer(1, floats.length, rateHz);
    buffer.copyToChannel(floats, 0);
    const node = page.audio.createBufferSource();
    node.buffer = buffer;
    node.connect(page.audio.destination);
    node.start();
    page.playing = node;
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

function drawSource() {
    const floats = sourceFloats();
    drawWaveform($('source-wave'), floats);
    drawSpectrogram($('source-spectrum'), floats, page.sample.rateHz || 11025);
    $('play-source').disabled = !(page.sample.rateHz >= 3000);
}

// ---- Downloads ----------------------------------------------------------------

let dosBinaries = [];

function link(name, bytes, type) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], { type }));
    a.download = name;
    a.textContent = name;
    return a;
}

function showDownloads() {
    const box = $('downloads');
    box.replaceChildren();
    const base = page.sample.name.replace(/\.[^.]*$/, '');
    box.append('Download: ', link(`${base}.wav`, wavFile(page.result.pcm, page.result.rateHz), 'audio/wav'),
               link(page.sample.name, page.sample.bytes, 'application/octet-stream'));
    for (const name of dosBinaries) {
        const a = document.createElement('a');
        a.href = `dos/${name}`;
        a.download = name;
        a.textContent = name;
        box.append(a);
    }
}

// For the tests: the WAV of the last result, base64.
page.wavBase64 = () => {
    const bytes = wavFile(page.result.pcm, page.result.rateHz);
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
$('raw-file').addEventListener('change', () => { if (page.file) showError(''); });
$('program').addEventListener('change', programChanged);
for (const id of ['program', 'cpu', 'frequency', 'wanted-rate', 'delay', 'delay-by-rate', 'delay-by-count'])
    $(id).addEventListener('change', () => showRate());
$('play').addEventListener('click', () => play().catch((error) => finishRun(String(error))));
$('stop').addEventListener('click', stop);
$('play-source').addEventListener('click', () => {
    page.audio = page.audio || new AudioContext();
    playSound(sourceFloats(), page.sample.rateHz);
});
programChanged();
showRate();
fetch('dos/manifest.json').then((r) => (r.ok ? r.json() : [])).then((names) => { dosBinaries = names; }).catch(() => {});
