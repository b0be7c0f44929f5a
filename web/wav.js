// The WAV file of a rendering: RIFF, one channel of 16-bit PCM, as the
// native build writes it. The samples go into the Blob as they are, with
// no copy of their own made for the file.
export function wavBlob(pcm, rateHz) {
    const dataBytes = pcm.length * 2;
    const header = new Uint8Array(44);
    const view = new DataView(header.buffer);
    const text = (offset, value) => [...value].forEach((c, i) => view.setUint8(offset + i, c.charCodeAt(0)));
    text(0, 'RIFF');
    view.setUint32(4, 36 + dataBytes, true);
    text(8, 'WAVE');
    text(12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);           // PCM
    view.setUint16(22, 1, true);           // mono
    view.setUint32(24, rateHz, true);
    view.setUint32(28, rateHz * 2, true);  // bytes a second
    view.setUint16(32, 2, true);           // bytes a frame
    view.setUint16(34, 16, true);          // bits a sample
    text(36, 'data');
    view.setUint32(40, dataBytes, true);
    return new Blob([header, pcm], { type: 'audio/wav' });  // little-endian on every browser's platform
}
