// Runs fixture cases through onnxruntime (npm onnxruntime-node) on the CPU.
//
//   node run_onnxruntime.js CASE_DIR...
//
// Each CASE_DIR holds model.onnx and input_0.npy, input_1.npy, ... in the
// order of the model's graph inputs. The outputs are written beside them as
// output_0.npy, ... in the order of the graph outputs. One JSON line per case
// goes to standard output: {"dir", "ok", "error"}. The module is found via
// NODE_PATH (make_fixtures.py sets it to the scratch install folder).
'use strict';

const fs = require('fs');
const path = require('path');
const ort = require('onnxruntime-node');

const DESCR = {
  '<f4': ['float32', Float32Array, 4],
  '<f8': ['float64', Float64Array, 8],
  '<i4': ['int32', Int32Array, 4],
  '<i8': ['int64', BigInt64Array, 8],
  '|i1': ['int8', Int8Array, 1],
  '|u1': ['uint8', Uint8Array, 1],
  '|b1': ['bool', Uint8Array, 1],
};
const DESCR_OF = {float32: '<f4', float64: '<f8', int32: '<i4', int64: '<i8', int8: '|i1', uint8: '|u1', bool: '|b1'};

function readNpy(file) {
  const buf = fs.readFileSync(file);
  if (buf.toString('latin1', 1, 6) !== 'NUMPY') throw new Error(`${file}: not a .npy file`);
  const major = buf[6];
  const headerLen = major === 1 ? buf.readUInt16LE(8) : buf.readUInt32LE(8);
  const start = major === 1 ? 10 : 12;
  const header = buf.toString('latin1', start, start + headerLen);
  const descr = /'descr':\s*'([^']+)'/.exec(header)[1];
  if (/'fortran_order':\s*True/.test(header)) throw new Error(`${file}: Fortran order`);
  const shapeText = /'shape':\s*\(([^)]*)\)/.exec(header)[1];
  const dims = shapeText.split(',').map((s) => s.trim()).filter((s) => s.length).map(Number);
  const [type, Ctor, size] = DESCR[descr] || [];
  if (!type) throw new Error(`${file}: unsupported dtype ${descr}`);
  const count = dims.reduce((a, b) => a * b, 1);
  const dataStart = start + headerLen;
  const bytes = buf.subarray(dataStart, dataStart + count * size);
  const data = new Ctor(count);
  new Uint8Array(data.buffer).set(bytes);
  return new ort.Tensor(type, data, dims);
}

function writeNpy(file, tensor) {
  const descr = DESCR_OF[tensor.type];
  if (!descr) throw new Error(`output type ${tensor.type} has no .npy form here`);
  const dims = tensor.dims;
  const shape = dims.length === 1 ? `(${dims[0]},)` : `(${dims.join(', ')})`;
  let header = `{'descr': '${descr}', 'fortran_order': False, 'shape': ${shape}, }`;
  const total = Math.ceil((10 + header.length + 1) / 64) * 64;
  header = header.padEnd(total - 10 - 1, ' ') + '\n';
  const head = Buffer.alloc(10);
  head.write('\x93NUMPY', 0, 'latin1');
  head[6] = 1;
  head[7] = 0;
  head.writeUInt16LE(header.length, 8);
  const data = tensor.data;
  const body = Buffer.from(data.buffer, data.byteOffset, data.byteLength);
  fs.writeFileSync(file, Buffer.concat([head, Buffer.from(header, 'latin1'), body]));
}

async function runCase(dir) {
  const session = await ort.InferenceSession.create(fs.readFileSync(path.join(dir, 'model.onnx')), {
    executionProviders: ['cpu'],
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    logSeverityLevel: 4,
  });
  const feeds = {};
  session.inputNames.forEach((name, k) => {
    feeds[name] = readNpy(path.join(dir, `input_${k}.npy`));
  });
  const results = await session.run(feeds);
  session.outputNames.forEach((name, k) => writeNpy(path.join(dir, `output_${k}.npy`), results[name]));
}

(async () => {
  for (const dir of process.argv.slice(2)) {
    try {
      await runCase(dir);
      console.log(JSON.stringify({dir, ok: true}));
    } catch (e) {
      console.log(JSON.stringify({dir, ok: false, error: String(e && e.message ? e.message : e)}));
    }
  }
})();
