// The page's players' module under node: a build without threads runs a run
// on the call that starts it, and one run an instance, since the program's
// state record is the instance's; a second run in the same instance is
// refused instead of starting where the first one ended.
//
//     node players_module_test.js PAGE_DIR
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const kErrorOrder = -4;  // BLIPTONE_ERROR_ORDER
const kBlipirq = 2;

async function main() {
    const pageDir = process.argv[2];
    const create = require(path.resolve(pageDir, 'bliptone_players.js'));
    const wasm = await WebAssembly.compile(fs.readFileSync(path.join(pageDir, 'bliptone_players.wasm')));
    let samples = 0;
    const module = await create({
        instantiateWasm(imports, done) {
            WebAssembly.instantiate(wasm, imports).then((instance) => done(instance, wasm));
            return {};
        },
        onConsole() {},
        onSamples(view) { samples += view.length; },
        onPulseWrites() {},
    });
    // A second run of BLIPIRQ in the same instance would find its record as
    // the first left it (its tick handler's flag cleared) and play nothing.
    const tone = Uint8Array.from({ length: 3000 }, (_, n) => 128 + Math.round(100 * Math.sin(n / 5)));
    const run = () => {
        assert.strictEqual(module.ccall('page_run_create', 'number', ['number'], [kBlipirq]), 0);
        const bytes = module._malloc(tone.length);
        module.HEAPU8.set(tone, bytes);
        assert.strictEqual(module.ccall('page_run_file', 'number', ['string', 'number', 'number'],
                                        ['tone.raw', bytes, tone.length]), 0);
        module._free(bytes);
        return module.ccall('page_run', 'number', ['number'], [0], { async: true });
    };
    ['tone.raw', '8000'].forEach((argument) => module.ccall('page_run_argument', null, ['string'], [argument]));
    assert.strictEqual(await run(), 0);
    assert.ok(samples > 10000, `${samples} samples`);
    assert.strictEqual(await run(), kErrorOrder);
    assert.match(module.ccall('page_run_error', 'string', [], []), /without threads runs one run a process/);
    console.log('1 passed, 0 failed');
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
