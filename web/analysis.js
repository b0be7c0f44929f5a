// Pictures of a sound for the page: a waveform (the range of the samples under
// each column) and a spectrogram (short-time spectra, Hann window, levels in
// dB relative to full scale), both drawn into a canvas.

const kSpectrumSize = 1024;  // samples per spectrum: 21 ms at 48 kHz
const kFloorDb = -110;       // drawn black; 0 dBFS is drawn white

// In-place radix-2 FFT of re/im (length a power of two).
function fft(re, im) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; ++i) {
        let bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            [re[i], re[j]] = [re[j], re[i]];
            [im[i], im[j]] = [im[j], im[i]];
        }
    }
    for (let size = 2; size <= n; size <<= 1) {
        const angle = -2 * Math.PI / size;
        const stepRe = Math.cos(angle), stepIm = Math.sin(angle);
        for (let start = 0; start < n; start += size) {
            let wRe = 1, wIm = 0;
            for (let k = 0; k < size / 2; ++k) {
                const a = start + k, b = a + size / 2;
                const tRe = re[b] * wRe - im[b] * wIm;
                const tIm = re[b] * wIm + im[b] * wRe;
                re[b] = re[a] - tRe; im[b] = im[a] - tIm;
                re[a] += tRe; im[a] += tIm;
                [wRe, wIm] = [wRe * stepRe - wIm * stepIm, wRe * stepIm + wIm * stepRe];
            }
        }
    }
}

// A colour for a level from 0 (the floor) to 1 (full scale): black, blue,
// magenta, orange, yellow, white.
function heat(level) {
    const stops = [[0, 0, 0], [20, 20, 120], [150, 30, 150], [240, 110, 30], [250, 220, 60], [255, 255, 255]];
    const x = Math.min(Math.max(level, 0), 1) * (stops.length - 1);
    const i = Math.min(Math.floor(x), stops.length - 2), t = x - i;
    return stops[i].map((c, k) => Math.round(c + t * (stops[i + 1][k] - c)));
}

// The picture inside each canvas: room on the left for the frequency
// marks, below for the time marks and on the right for the dB legend, so no
// label covers the picture. The waveform keeps the same left and right
// edges, so both pictures share their time line.
export const kPlot = { left: 48, right: 64, top: 8, bottom: 22 };

function plotRect(canvas, top, bottom) {
    return { x: kPlot.left, y: top, width: canvas.width - kPlot.left - kPlot.right, height: canvas.height - top - bottom };
}

// White around the picture, the picture's own colour inside it.
function clear(canvas, plot, colour) {
    const context = canvas.getContext('2d');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = colour;
    context.fillRect(plot.x, plot.y, plot.width, plot.height);
    return context;
}

// Marks every `step` (the first of steps whose labels fit `room` pixels
// apart) from 0 to `top`.
function markStep(top, pixels, room, steps) {
    return steps.find((step) => pixels * step / top >= room) || steps[steps.length - 1];
}

const kLabelFont = '11px system-ui, sans-serif';
const kLabelColour = '#3c4a43';

// samples: an array whose values times scale run from -1 to 1.
export function drawWaveform(canvas, samples, scale = 1) {
    const plot = plotRect(canvas, 0, 0);
    const context = clear(canvas, plot, '#0d1b14');
    const { x: left, width, height } = plot;
    context.strokeStyle = '#2f5d46';
    context.beginPath();
    context.moveTo(left, height / 2);
    context.lineTo(left + width, height / 2);
    context.stroke();
    if (samples.length === 0) return;
    context.fillStyle = '#7ee2a8';
    const perColumn = samples.length / width;
    for (let x = 0; x < width; ++x) {
        const begin = Math.floor(x * perColumn);
        const end = Math.max(begin + 1, Math.floor((x + 1) * perColumn));
        let low = 1, high = -1;
        for (let i = begin; i < end && i < samples.length; ++i) {
            low = Math.min(low, samples[i] * scale);
            high = Math.max(high, samples[i] * scale);
        }
        if (high < low) continue;
        const top = (1 - high) * height / 2, bottom = (1 - low) * height / 2;
        context.fillRect(left + x, top, 1, Math.max(1, bottom - top));
    }
}

// One spectrum per column, from the start of the sound to its end; the rows
// go from 0 Hz at the bottom to topHz at the top (rows above half the sample
// rate, where the sound has nothing, are grey), with the frequency marks on
// the left, the seconds below and the dB legend on the right. samples as
// drawWaveform takes them. Returns the picture's rectangle in the canvas.
export function drawSpectrogram(canvas, samples, rateHz, topHz, scale = 1) {
    const plot = plotRect(canvas, kPlot.top, kPlot.bottom);
    const context = clear(canvas, plot, '#000');
    const { x: left, y: top, width, height } = plot;
    const image = context.createImageData(width, height);
    const window = new Float32Array(kSpectrumSize).map((_, i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / kSpectrumSize));
    // A full-scale sine gives |X| = N/4 with the Hann window: that is 0 dB.
    const reference = kSpectrumSize / 4;
    const re = new Float64Array(kSpectrumSize), im = new Float64Array(kSpectrumSize);
    const bins = kSpectrumSize / 2;
    const binHz = rateHz / kSpectrumSize;
    for (let x = 0; x < width && samples.length > 0; ++x) {
        const centre = Math.floor((x + 0.5) * samples.length / width);
        const start = centre - kSpectrumSize / 2;
        for (let i = 0; i < kSpectrumSize; ++i) {
            const index = start + i;
            re[i] = index >= 0 && index < samples.length ? samples[index] * scale * window[i] : 0;
            im[i] = 0;
        }
        fft(re, im);
        for (let y = 0; y < height; ++y) {
            const hz = (height - 0.5 - y) / height * topHz;
            const bin = Math.round(hz / binHz);
            let colour = [60, 60, 60];
            if (bin < bins) {
                const magnitude = Math.hypot(re[bin], im[bin]) / reference;
                colour = heat((20 * Math.log10(magnitude + 1e-12) - kFloorDb) / -kFloorDb);
            }
            const pixel = (y * width + x) * 4;
            image.data.set(colour, pixel);
            image.data[pixel + 3] = 255;
        }
    }
    context.putImageData(image, left, top);
    context.font = kLabelFont;
    context.fillStyle = kLabelColour;
    context.strokeStyle = kLabelColour;
    // Frequencies on the left.
    const stepHz = markStep(topHz, height, 22, [500, 1000, 2000, 5000, 10000, 20000, 50000]);
    context.textAlign = 'right';
    context.textBaseline = 'middle';
    for (let hz = 0; hz <= topHz; hz += stepHz) {
        const y = top + height - hz / topHz * height;
        context.fillRect(left - 4, Math.round(y), 4, 1);
        context.fillText(hz === 0 ? '0 Hz' : `${hz / 1000} kHz`, left - 6, y);
    }
    // Seconds below.
    const seconds = samples.length / rateHz;
    if (seconds > 0) {
        const stepS = markStep(seconds, width, 48, [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600]);
        context.textAlign = 'center';
        context.textBaseline = 'top';
        for (let s = 0; s <= seconds + 1e-9; s += stepS) {
            const x = left + s / seconds * width;
            context.fillRect(Math.round(x), top + height, 1, 4);
            const label = `${Number(s.toFixed(2))} s`;
            context.fillText(label, Math.min(Math.max(x, left + 12), left + width - 12), top + height + 6);
        }
    }
    // The dB legend on the right: full scale at the top, the floor at the bottom.
    const barX = left + width + 10;
    for (let y = 0; y < height; ++y) {
        const [r, g, b] = heat(1 - y / (height - 1));
        context.fillStyle = `rgb(${r},${g},${b})`;
        context.fillRect(barX, top + y, 10, 1);
    }
    context.fillStyle = kLabelColour;
    context.textAlign = 'left';
    context.textBaseline = 'middle';
    for (let db = 0; db >= kFloorDb; db -= 20) {
        const y = top + (db / kFloorDb) * (height - 1);
        context.fillText(db === 0 ? '0 dBFS' : `${db}`, barX + 14, y);
    }
    return plot;
}
