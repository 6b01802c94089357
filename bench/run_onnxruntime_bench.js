// Times one ONNX network with onnxruntime-node, like network_bench.
//   node run_onnxruntime_bench.js MODEL.onnx N,C,H,W THREADS RUNS
// Prints the median milliseconds; peak resident memory to stderr.
const ort = require('onnxruntime-node');

function benchInput(n) {
  const v = new Float32Array(n);
  let s = 12345 >>> 0;
  for (let i = 0; i < n; i++) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    v[i] = (s >>> 8) / 16777216;
  }
  return v;
}

async function main() {
  const [model, dims, threads, runs] = process.argv.slice(2);
  const shape = dims.split(',').map(Number);
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: Number(threads),
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  const n = shape.reduce((a, b) => a * b, 1);
  const feeds = {[session.inputNames[0]]: new ort.Tensor('float32', benchInput(n), shape)};
  const ms = [];
  for (let i = 0; i <= Number(runs); i++) {
    const t0 = process.hrtime.bigint();
    await session.run(feeds);
    const t1 = process.hrtime.bigint();
    if (i > 0) ms.push(Number(t1 - t0) / 1e6);
  }
  ms.sort((a, b) => a - b);
  console.log(ms[Math.floor(ms.length / 2)].toFixed(1));
  console.error(`peak_rss_mb ${Math.round(process.resourceUsage().maxRSS / 1024)}`);
}

main().catch((e) => { console.error(`error: ${e.message}`); process.exit(1); });
