// Runs one ONNX model on .npy inputs with onnxruntime and writes its outputs
// as .npy files, for checking converted networks before our runtime runs them.
//
//   NODE_PATH=.../node_modules node run_onnx.js MODEL.onnx OUT_PREFIX INPUT.npy...
//
// Inputs are float32 and given in the order of the model's inputs; output i is
// written to OUT_PREFIX.i.npy. The run time goes to standard output.
'use strict';

const fs = require('fs');
const ort = require('onnxruntime-node');

function readNpy(file) {
  const buf = fs.readFileSync(file);
  const major = buf[6];
  const headerLen = major === 1 ? buf.readUInt16LE(8) : buf.readUInt32LE(8);
  const start = major === 1 ? 10 : 12;
  const header = buf.toString('latin1', start, start + headerLen);
  if (!/'descr':\s*'<f4'/.test(header)) throw new Error(`${file}: not float32`);
  const dims = /'shape':\s*\(([^)]*)\)/.exec(header)[1]
    .split(',').map((s) => s.trim()).filter((s) => s.length).map(Number);
  const count = dims.reduce((a, b) => a * b, 1);
  const data = new Float32Array(count);
  const off = start + headerLen;
  new Uint8Array(data.buffer).set(buf.subarray(off, off + 4 * count));
  return new ort.Tensor('float32', data, dims);
}

function writeNpy(file, tensor) {
  let header = `{'descr': '<f4', 'fortran_order': False, 'shape': (${tensor.dims.join(', ')}${tensor.dims.length === 1 ? ',' : ''}), }`;
  while ((10 + header.length + 1) % 64 !== 0) header += ' ';
  header += '\n';
  const head = Buffer.alloc(10);
  head.write('\x93NUMPY', 0, 'latin1');
  head[6] = 1; head[7] = 0;
  head.writeUInt16LE(header.length, 8);
  const data = Buffer.from(tensor.data.buffer, tensor.data.byteOffset, tensor.data.byteLength);
  fs.writeFileSync(file, Buffer.concat([head, Buffer.from(header, 'latin1'), data]));
}

async function main() {
  const [model, prefix, ...inputs] = process.argv.slice(2);
  const session = await ort.InferenceSession.create(model, { intraOpNumThreads: 4 });
  const feeds = {};
  session.inputNames.forEach((name, i) => { feeds[name] = readNpy(inputs[i]); });
  const t0 = process.hrtime.bigint();
  const results = await session.run(feeds);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  session.outputNames.forEach((name, i) => writeNpy(`${prefix}.${i}.npy`, results[name]));
  console.log(`${model}: ${ms.toFixed(0)} ms`);
}

main().catch((e) => { console.error(e.message || e); process.exit(1); });
