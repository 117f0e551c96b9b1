// Drives the page in Chromium against a running service (see page.sh) and prints its figures
// as "ROW|scenario|figure|goal" lines.
//   node page.mjs BASE_URL SIMCLUSTER_LOG SERVICE_PID
import { readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { chromium } = require(require.resolve("playwright-core", { paths: [process.env.NODE_PATH || "."] }));
const [base, simLog, servicePid] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const WINDOW_S = 30;

function podBytes() {
  const lines = readFileSync(simLog, "utf8").trim().split("\n").filter((l) => l.startsWith("simcluster: pod bytes "));
  return lines.length ? Number(lines[lines.length - 1].split(" ").pop()) : 0;
}
function status(key) {
  const m = readFileSync(`/proc/${servicePid}/status`, "utf8").match(new RegExp(`${key}:\\s+(\\d+)`));
  return m ? Number(m[1]) : 0;
}
async function trafficPerMinute() {
  const a = podBytes();
  await sleep(WINDOW_S * 1000);
  return ((podBytes() - a) * 60) / WINDOW_S;
}
const mb = (bytes) => (bytes / 1e6).toFixed(2);
const size = (bytes) => (bytes < 1e6 ? `${(bytes / 1e3).toFixed(1)} kB` : `${mb(bytes)} MB`);
const row = (scenario, figure, goal) => console.log(`ROW|${scenario}|${figure}|${goal}`);

async function ready() {
  for (let i = 0; i < 1200; i++) {
    try {
      const r = await (await fetch(`${base}/api/report`)).json();
      const c = await (await fetch(`${base}/api/pod-counts`)).json();
      if (r && c.state === "synced") {
        await sleep(3000);  // the simulated cluster prints its count once a second
        return;
      }
    } catch { /* not yet */ }
    await sleep(100);
  }
  throw new Error("the service did not report a pass and a synced pods view");
}

// Navigation to a page that shows the nodes, the overview and the status: its time, the long
// tasks in the first 10 s, and the JS heap then.
async function openPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__longTasks.push(e.duration)))
      .observe({ type: "longtask", buffered: true });
  });
  await page.goto(base + "/");
  await page.waitForFunction(() => document.querySelectorAll(".node .bar.cpu").length > 0 &&
    !document.getElementById("overview-wrap").hidden && document.getElementById("overview-canvas").width > 0 &&
    !document.querySelector("#status-pass .decision").textContent.startsWith("Waiting"), null, { timeout: 30000, polling: "raf" });
  const rendered = await page.evaluate(() => performance.now());
  await sleep(10000);
  const longTasks = await page.evaluate(() => window.__longTasks);
  const cdp = await context.newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("Performance.enable");
  const metrics = (await cdp.send("Performance.getMetrics")).metrics;
  const heap = metrics.find((m) => m.name === "JSHeapUsedSize").value;
  const nodes = await page.evaluate(() => document.getElementsByTagName("*").length);
  return { context, rendered, longTasks, heap, nodes };
}

await ready();
const none = await trafficPerMinute();
const executablePath = process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
const browser = await chromium.launch({ executablePath, args: ["--disable-gpu", "--no-first-run", "--disable-background-networking"] });
try {
  const first = await openPage(browser);
  const one = await trafficPerMinute();
  const more = [await openPage(browser), await openPage(browser)];
  const three = await trafficPerMinute();
  const rss = status("VmRSS"), hwm = status("VmHWM");
  const worst = Math.max(0, ...first.longTasks);
  row("page, 5,000 nodes x 30 pods: first meaningful render", `${Math.round(first.rendered)} ms after navigation`, "≤ 1,500 ms");
  row("page, 5,000 nodes: long tasks in its first 10 s", `${first.longTasks.length}, the longest ${Math.round(worst)} ms`, "none over 200 ms");
  row("page, 5,000 nodes: JS heap and elements", `${mb(first.heap)} MB heap, ${first.nodes} elements`, "heap ≤ 64 MB");
  row("service RSS, 5,000 nodes x 30 pods, three pages open", `${(rss / 1024).toFixed(1)} MB (peak ${(hwm / 1024).toFixed(1)} MB)`, "≤ 64 MB");
  row("API pod traffic per minute, 0 / 1 / 3 pages", `${size(none)} / ${size(one)} / ${size(three)}`, "the same for all three");
  for (const p of [first, ...more]) await p.context.close();
} finally {
  await browser.close();
}
