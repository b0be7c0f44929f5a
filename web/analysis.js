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

function clear(canvas, colour) {
    const context = canvas.getContext('2d');
    context.fillStyle = colour;
    context.fillRect(0, 0, canvas.width, canvas.height);
    return context;
}

// samples: a Float32Array from -1 to 1.
export function drawWaveform(canvas, samples) {
    const context = clear(canvas, '#0d1b14');
    const { width, height } = canvas;
    context.strokeStyle = '#2f5d46';
    context.beginPath();
    context.moveTo(0, height / 2);
    context.lineTo(width, height / 2);
    context.stroke();
    if (samples.length === 0) return;
    context.fillStyle = '#7ee2a8';
    const perColumn = samples.length / width;
    for (let x = 0; x < width; ++x) {
        const begin = Math.floor(x * perColumn);
        const end = Math.max(begin + 1, Math.floor((x + 1) * perColumn));
        let low = 1, high = -1;
        for (let i = begin; i < end && i < samples.length; ++i) {
            low = Math.min(low, samples[i]);
            high = Math.max(high, samples[i]);
        }
        if (high < low) continue;
        const top = (1 - high) * height / 2, bottom = (1 - low) * height / 2;
        context.fillRect(x, top, 1, Math.max(1, bottom - top));
    }
}

// One spectrum per column, from the start of the sound to its end; the rows
// go from 0 Hz at the bottom to half the sample rate at the top.
export function drawSpectrogram(canvas, samples, rateHz) {
    const context = clear(canvas, '#000');
    const { width, height } = canvas;
    if (samples.length === 0) return;
    const image = context.createImageData(width, height);
    const window = new Float32Array(kSpectrumSize).map((_, i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / kSpectrumSize));
    // A full-scale sine gives |X| = N/4 with the Hann window: that is 0 dB.
    const reference = kSpectrumSize / 4;
    const re = new Float64Array(kSpectrumSize), im = new Float64Array(kSpectrumSize);
    const bins = kSpectrumSize / 2;
    for (let x = 0; x < width; ++x) {
        const centre = Math.floor((x + 0.5) * samples.length / width);
        const start = centre - kSpectrumSize / 2;
        for (let i = 0; i < kSpectrumSize; ++i) {
            const index = start + i;
            re[i] = index >= 0 && index < samples.length ? samples[index] * window[i] : 0;
            im[i] = 0;
        }
        fft(re, im);
        for (let y = 0; y < height; ++y) {
            const bin = Math.min(bins - 1, Math.floor((height - 1 - y) * bins / height));
            const magnitude = Math.hypot(re[bin], im[bin]) / reference;
            const db = 20 * Math.log10(magnitude + 1e-12);
            const [r, g, b] = heat((db - kFloorDb) / -kFloorDb);
            const pixel = (y * width + x) * 4;
            image.data[pixel] = r;
            image.data[pixel + 1] = g;
            image.data[pixel + 2] = b;
            image.data[pixel + 3] = 255;
        }
    }
    context.putImageData(image, 0, 0);
    // Frequency marks every kHz step that leaves room for its label.
    const nyquist = rateHz / 2;
    const stepHz = [1000, 2000, 5000, 10000, 20000].find((step) => nyquist / step <= height / 24) || 50000;
    context.fillStyle = 'rgba(255,255,255,0.75)';
    context.font = '10px monospace';
    for (let hz = stepHz; hz < nyquist; hz += stepHz) {
        const y = height - hz / nyquist * height;
        context.fillRect(0, y, 4, 1);
        context.fillText(`${hz / 1000} kHz`, 6, y + 3);
    }
}
