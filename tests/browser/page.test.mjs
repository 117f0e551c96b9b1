// The page in headless Chromium against the demo: every node and pod shows, a move arrives
// live, animates and lands in the history, and after the service restarts the page reconnects.
//   node --test page.test.mjs   (DEMO_BIN, SCREENSHOT_DIR and optionally PORT from the environment)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:net";
import { chromium } from "playwright-core";

const demoBin = process.env.DEMO_BIN;
const shots = process.env.SCREENSHOT_DIR || ".";
// A port nobody holds: several checkouts may run this suite on one machine at once. It is drawn
// below the kernel's ephemeral range (32768 and up), where the suite's other tests hold thousands
// of client connections; between the probe and the demo's bind another process may still take
// it, and the demo then exits and we try another.
function freePort() {
  const tryPort = (p) => new Promise((resolve) => {
    const probe = createServer();
    probe.once("error", () => resolve(0));
    probe.listen(p, () => probe.close(() => resolve(p)));
  });
  return (async () => {
    for (;;) {
      const p = await tryPort(20000 + Math.floor(Math.random() * 12000));
      if (p) return p;
    }
  })();
}
let port = Number(process.env.PORT) || await freePort();
let base = `http://127.0.0.1:${port}`;

let demo, browser, page;
const failedLoads = [];  // every answer of 400 and above the demo's page got

function startDemo() {
  const child = spawn(demoBin, ["--port", String(port)], {
    env: { ...process.env, POD_EVICTION_INTERVAL: "2", POD_RESPAWN_TIMEOUT: "10", CLUSTER_NAME: "browser-test" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  child.tail = "";  // the end of its log, for the message when it does not come up
  child.stderr.on("data", (d) => { child.tail = (child.tail + d).slice(-4000); });
  return child;
}

async function waitForService(child) {
  for (let i = 0; i < 300 && child.exitCode === null && child.signalCode === null; i++) {
    try { if ((await fetch(`${base}/api/config`)).ok) return; } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the demo did not start (exit ${child.exitCode ?? child.signalCode ?? "none"}):\n${child.tail}`);
}

// The demo on a free port; when the port was taken in the meantime, on another.
async function startDemoAndWait() {
  for (let attempt = 1; ; attempt++) {
    const child = startDemo();
    try {
      await waitForService(child);
      return child;
    } catch (e) {
      await stopDemo(child);
      if (attempt === 5 || process.env.PORT) throw e;
      port = await freePort();
      base = `http://127.0.0.1:${port}`;
    }
  }
}

function stopDemo(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", resolve);
    child.kill("SIGTERM");
  });
}

before(async () => {
  assert.ok(demoBin, "DEMO_BIN must name the demo binary");
  demo = await startDemoAndWait();
  const executablePath = process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  browser = await chromium.launch({
    executablePath,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  // Everything the live region says, with its time, for the count of announcements per move.
  await page.addInitScript(() => {
    window.spoken = [];
    document.addEventListener("DOMContentLoaded", () => {
      const region = document.getElementById("announce");
      new MutationObserver(() => { if (region.textContent) window.spoken.push({ at: Date.now(), text: region.textContent }); })
        .observe(region, { childList: true, characterData: true, subtree: true });
    });
  });
  page.on("response", (r) => { if (r.status() >= 400) failedLoads.push(`${r.status()} ${r.url()}`); });
  await page.goto(base + "/");
});

after(async () => {
  if (browser) await browser.close();
  if (demo) await stopDemo(demo);
});

test("shows the cluster name, every node and every pod", async () => {
  await page.waitForSelector(".node");
  assert.equal(await page.textContent("#title"), "evenkeel · browser-test");
  const nodes = await (await fetch(`${base}/api/nodes`)).json();
  await page.waitForFunction((n) => document.querySelectorAll(".node").length === n, nodes.length);
  const pods = await (await fetch(`${base}/api/pods`)).json();
  // The view refreshes on its own; compare one consistent snapshot of both.
  await page.waitForFunction(async (b) => {
    const want = await (await fetch(b + "/api/pods")).json();
    return Object.entries(want).every(([node, list]) => {
      const card = document.querySelector(`.node[data-node="${CSS.escape(node)}"]`);
      return card && card.querySelectorAll(".pod").length === Math.min(list.length, 40);
    });
  }, base, { timeout: 10000 });
  assert.ok(Object.keys(pods).length > 0);
  // The icon is served: no 404 on any load.
  assert.equal(await page.getAttribute('link[rel="icon"]', "href"), "favicon.svg");
  assert.equal((await fetch(`${base}/favicon.svg`)).headers.get("content-type"), "image/svg+xml");
  assert.deepEqual(failedLoads, []);
});

test("a move arrives live, animates and appears in the history", async () => {
  const before = await page.$$eval(".move", (l) => l.length);
  await page.waitForSelector(".flight", { timeout: 30000 });
  // The picture (also the README's) shows the pod half-way between the two nodes.
  const paused = await page.evaluate(() => {
    const anims = document.querySelector(".flight")?.getAnimations() ?? [];
    for (const a of anims) { a.pause(); a.currentTime = a.effect.getTiming().duration / 2; }
    return anims.length > 0;
  });
  await page.screenshot({ path: `${shots}/page-move.png` });
  if (paused) await page.evaluate(() => document.querySelectorAll(".flight").forEach((f) => f.getAnimations().forEach((a) => a.play())));
  const text = await page.textContent(".flight");
  assert.ok(text.length > 0);
  await page.waitForFunction((n) => document.querySelectorAll(".move").length > n, before);
  const top = await page.textContent(".moves .move .what");
  assert.match(top, /^[\w-]+\/[\w-]+: worker-\d → (worker-\d|\?) \(target worker-\d\)$/);
  await page.waitForFunction(() => /^Moved |^Move of |^(Nothing|No pod)/.test(document.getElementById("announce").textContent));
  // At a later pass the move is judged: where its replacement runs, the figures and the verdict.
  await page.waitForSelector('.moves .move:not([data-effect="pending"]) .effect', { timeout: 30000 });
  const judged = await page.textContent('.moves .move:not([data-effect="pending"]) .effect');
  assert.match(judged, /^replacement [\w-]+ runs on worker-\d.*; CPU worker-\d \d+% → \d+%.*: (helped|no effect|made it worse)$/);
  assert.equal(await page.textContent("#connection .label"), "live");
  // Each move is spoken once, in one phrasing; only a move that made it worse is spoken again.
  const { spoken, moved } = await page.evaluate(() => ({
    spoken: window.spoken, moved: [...document.querySelectorAll(".moves .move .what")].map((w) => w.textContent.split(":")[0]),
  }));
  for (const pod of moved) {
    const about = spoken.filter((s) => s.text.includes(`${pod} `) && !s.text.startsWith("Warning:"));
    assert.ok(about.length <= 1, `${pod} was announced ${about.length} times: ${JSON.stringify(about)}`);
  }
  assert.ok(spoken.some((s) => s.text.startsWith("Moved ")), JSON.stringify(spoken));
});

test("phone and dark layouts: the newest move shows without scrolling", async () => {
  await page.waitForSelector(".moves .move");
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true });
  const p = await phone.newPage();
  await p.goto(base + "/");
  await p.waitForSelector("#latest-move .move");
  const box = await p.locator("#latest-move").boundingBox();
  assert.ok(box && box.y + box.height <= 844, `the newest move ends at ${box && box.y + box.height}px`);
  // The nodes come before the chart: the first card starts on the first screen.
  const card = await p.locator(".node").first().boundingBox();
  assert.ok(card && card.y < 844, `the first node card starts at ${card && card.y}px`);
  await p.screenshot({ path: `${shots}/page-phone.png` });
  await phone.close();
  const dark = await browser.newContext({ viewport: { width: 1400, height: 900 }, colorScheme: "dark" });
  const d = await dark.newPage();
  await d.goto(base + "/");
  await d.waitForSelector(".node .bar.cpu");
  const bg = await d.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, "rgb(13, 17, 23)");
  await d.screenshot({ path: `${shots}/page-dark.png` });
  await dark.close();
});

// The page over answers of our own: a known cluster, or one of 5,000 nodes, with the live
// stream refused, so that what is drawn can be checked figure by figure.
async function mockedPage(answers, viewport = { width: 1400, height: 900 }) {
  const context = await browser.newContext({ viewport });
  const p = await context.newPage();
  await p.route((url) => url.pathname.startsWith("/api/"), (route) => {
    const path = new URL(route.request().url()).pathname;
    if (!(path in answers)) return route.abort();
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answers[path]) });
  });
  await p.goto(base + "/");
  return { page: p, context };
}

const iso = (ms) => new Date(ms).toISOString();
const zeroSkips = { systemNamespace: 0, daemonSet: 0, notRunning: 0, hostPath: 0, noTarget: 0, moveFailed: 0, nodesUnlisted: 0 };
const loadOf = (name, cpu, mem, cls, cordoned = false) => ({
  name, cpu: { used: cpu * 40, capacity: 4000, percent: cpu }, memory: { used: mem * 160, capacity: 16000, percent: mem },
  class: cls, cordoned, hasMetrics: true, inNodeList: true,
});
function report(nodes, outcome, extra = {}, now = Date.now()) {
  return {
    sequence: 7, start: iso(now - 3000), durationMs: 40, outcome,
    thresholds: { cpuOver: 80, cpuUnder: 50, memoryOver: 85, memoryUnder: 40 },
    counts: { nodes: nodes.length, overloaded: nodes.filter((n) => n.class === "over").length,
              underloaded: nodes.filter((n) => n.class === "under").length, cordoned: nodes.filter((n) => n.cordoned).length },
    skipped: zeroSkips, move: null, nodes, ...extra,
  };
}
const status = (r, now = Date.now()) => ({ intervalMs: 30000, passes: 7, passRunningSince: null, moving: null, nextPassDue: iso(now + 27000), lastPass: r });
const trend = (now = Date.now()) => Array.from({ length: 20 }, (_, i) => ({
  sequence: i + 1, time: iso(now - (20 - i) * 30000), outcome: i % 5 === 0 ? "moved" : "noMovablePod", nodes: 3,
  overloaded: i < 10 ? 2 : 1, underloaded: 1, spread: 70 - i * 3, stddev: 30 - i, moved: i % 5 === 0,
}));

test("a known cluster: bars and thresholds, the status line, a failed uncordon and the chart", async () => {
  const now = Date.now();
  const r = report([loadOf("alpha", 95, 60, "over"), loadOf("beta", 85, 90, "over", true), loadOf("gamma", 60, 20, "neither")],
    "noUnderloaded");
  const failed = {
    event: { time: iso(now - 60000), namespace: "shop", pod: "web-1", fromNode: "alpha", toNode: "gamma", reason: "node-utilization-imbalance" },
    outcome: "replaced", replacement: { pod: "web-9", node: "beta" }, uncordoned: false,
    uncordonError: "failed to uncordon node alpha after retries", cordonedAt: iso(now - 66000), cordonedMs: 6100,
    waitEndedOn: { pod: "web-0", node: "gamma" }, landedOnTarget: false,
    source: { node: "alpha", cpuBefore: 97, cpuAfter: 95 }, landing: { node: "beta", cpuBefore: 70, cpuAfter: 85 },
    spreadBefore: 37, spreadAfter: 35, effect: "madeWorse",
  };
  // A newer move, not judged yet: its replacement has not been seen.
  const pending = {
    event: { time: iso(now - 5000), namespace: "shop", pod: "web-2", fromNode: "alpha", toNode: "gamma", reason: "node-utilization-imbalance" },
    outcome: "replaced", replacement: null, replacementNote: "replacement not seen yet", uncordoned: true,
    cordonedAt: iso(now - 7000), cordonedMs: 2000, waitEndedOn: { pod: "web-0", node: "gamma" },
    source: { node: "alpha", cpuBefore: 95, cpuAfter: null }, landing: null, spreadBefore: 35, spreadAfter: null, effect: null,
  };
  const { page: p, context } = await mockedPage({
    "/api/config": { animationDurationMs: 2000, clusterName: "known", version: "1.1" },
    "/api/report": r, "/api/status": status(r), "/api/trend": { passes: trend() }, "/api/moves": [failed, pending],
  });
  await p.waitForSelector(".node .bar.cpu");
  // Sorted by CPU %, figures in text, both thresholds marked, the class in words.
  assert.deepEqual(await p.$$eval(".node", (l) => l.map((n) => n.dataset.node)), ["alpha", "beta", "gamma"]);
  const alpha = await p.$eval('.node[data-node="alpha"]', (n) => ({
    cpu: n.querySelector(".bar.cpu .fig").textContent, mem: n.querySelector(".bar.memory .fig").textContent,
    marks: [...n.querySelectorAll(".bar.cpu .mark")].map((m) => m.style.left),
    memMarks: [...n.querySelectorAll(".bar.memory .mark")].map((m) => m.style.left),
    fill: n.querySelector(".bar.cpu .fill").style.width, tag: n.querySelector(".tag").textContent,
  }));
  assert.deepEqual(alpha, { cpu: "95%", mem: "60%", marks: ["50%", "80%"], memMarks: ["40%", "85%"], fill: "95%", tag: "overloaded" });
  assert.equal(await p.textContent('.node[data-node="beta"] .tag.cordoned'), "cordoned");
  assert.equal(await p.textContent('.node[data-node="gamma"] .tag'), "in range");
  assert.equal(await p.textContent("#status-pass .decision"),
    "Nothing to do: 2 nodes are above 80% CPU, but none is below 50%, so there is nowhere to move a pod to.");
  assert.match(await p.textContent("#status-next"), /^Next pass in 2\d s\.$/);
  // The status ticks every second, but the live region speaks only of a change of decision.
  await p.waitForTimeout(1500);
  assert.equal(await p.textContent("#announce"), "");
  // The stream is refused while the API answers: the two states are shown apart.
  await p.waitForFunction(() => document.querySelector("#connection .label").textContent.startsWith("reconnecting"));
  assert.equal(await p.textContent("#api-state .label"), "answering");
  assert.equal(await p.isHidden("#unreachable"), true);
  // The newest move is not judged yet, and says so; nothing is marked.
  const [newest, older] = await p.$$eval(".moves .move", (l) => l.map((li) => ({
    what: li.querySelector(".what").textContent, effect: li.querySelector(".effect").textContent,
    outcome: li.querySelector(".outcome").textContent, alert: li.classList.contains("alert"),
    warnings: [...li.querySelectorAll(".warning")].map((w) => w.textContent),
  })));
  assert.deepEqual(newest, {
    what: "shop/web-2: alpha → ? (target gamma)",
    effect: "replacement not seen yet; the target was gamma; CPU alpha 95% → ?; the verdict comes at the next pass",
    outcome: "the wait ended on web-0, running on gamma; cordoned 2.0 s", alert: false, warnings: [],
  });
  // The older one landed elsewhere than chosen, made it worse and left its node cordoned: all marked.
  assert.deepEqual(older, {
    what: "shop/web-1: alpha → beta (target gamma)",
    effect: "replacement web-9 runs on beta, not on the target gamma; CPU alpha 97% → 95%, beta 70% → 85%: made it worse",
    outcome: "the wait ended on web-0, running on gamma; cordoned 6.1 s", alert: true,
    warnings: ["⚠ landed on beta, not on the target gamma", "⚠ this move made it worse: it landed on beta, now at 85% CPU",
               "⚠ alpha was left cordoned: failed to uncordon node alpha after retries"],
  });
  // The chart: the spread on its own percent axis, the node counts on a count axis, moves marked.
  const points = await p.$eval("#chart-spread polyline.spread", (l) => l.getAttribute("points").trim().split(" ").length);
  assert.equal(points, 20);
  assert.equal(await p.$$eval("#chart-spread line.moved", (l) => l.length), 4);
  assert.deepEqual(await p.$$eval("#chart-spread text", (l) => l.slice(0, 3).map((t) => t.textContent)), ["0%", "50%", "100%"]);
  assert.deepEqual(await p.$$eval("#chart-counts text", (l) => l.slice(0, 2).map((t) => t.textContent)), ["0", "2"]);
  assert.equal(await p.$$eval("#chart-counts polyline", (l) => l.length), 2);
  assert.equal(await p.textContent("#chart-caption"),
    "20 passes shown, 4 moves; CPU spread 70 → 13 points; now 1 overloaded and 1 underloaded.");
  // The summary names the overloaded nodes and the cordoned one.
  assert.equal(await p.textContent("#summary"), "3 nodes · 2 over (alpha, beta) · 0 under · 1 cordoned (beta)");
  await p.screenshot({ path: `${shots}/page-known.png` });
  await context.close();
});

test("scope: nodes outside NODE_SELECTOR are not balanced, and the pods each rule kept in place are told", async () => {
  const outside = { ...loadOf("gpu-1", 97, 40, "neither"), notBalanced: true };
  const r = report([loadOf("alpha", 95, 60, "over"), loadOf("gamma", 20, 20, "under"), outside], "noMovablePod",
    { skipped: { ...zeroSkips, moveAnnotation: 1, namespace: 4, podSelector: 2, priority: 0, nodeSelector: 1 } });
  const { page: p, context } = await mockedPage({
    "/api/config": { animationDurationMs: 2000, clusterName: "scoped", version: "1.1" },
    "/api/report": r, "/api/status": status(r), "/api/trend": { passes: [] }, "/api/moves": [],
  });
  await p.waitForSelector('.node[data-node="gpu-1"]');
  assert.equal(await p.textContent('.node[data-node="gpu-1"] .tag'), "not balanced");
  assert.match(await p.textContent("#summary"), / · 1 not balanced \(NODE_SELECTOR\)$/);
  assert.equal(await p.textContent("#status-pass .decision"),
    "No pod could move off the 1 overloaded node: 4 outside NAMESPACES, 2 not matching POD_SELECTOR, " +
    "1 marked evenkeel.io/move: never, 1 node not balanced (outside NODE_SELECTOR).");
  await context.close();
});

test("5,000 nodes: one overview, one tab stop, a node's pods on demand, no element per pod", async () => {
  const now = Date.now();
  const nodes = Array.from({ length: 5000 }, (_, i) => {
    const cpu = (i * 37) % 100;
    return loadOf(`node-${String(i + 1).padStart(5, "0")}`, cpu, (i * 13) % 100, cpu > 80 ? "over" : cpu < 50 ? "under" : "neither", i % 97 === 0);
  });
  const r = report(nodes, "noMovablePod");
  const pods = Array.from({ length: 30 }, (_, k) => ({ namespace: "default", name: `app-00001-${k}`, phase: "Running" }));
  const { page: p, context } = await mockedPage({
    "/api/config": { animationDurationMs: 2000, clusterName: "large", version: "1.1" },
    "/api/report": r, "/api/status": status(r), "/api/trend": { passes: trend() }, "/api/moves": [],
    "/api/nodes/node-00001": { name: "node-00001", load: nodes[0], cpuHistory: [{ time: iso(now), cpuPercent: 0 }], pods },
  });
  await p.waitForSelector("#overview-wrap:not([hidden]) canvas");
  const counts = await p.evaluate(() => ({
    all: document.getElementsByTagName("*").length, pods: document.querySelectorAll(".pod").length,
    cards: document.querySelectorAll(".node").length, more: document.querySelector("#more-nodes").textContent,
  }));
  assert.ok(counts.all < 3000, `${counts.all} elements`);
  assert.equal(counts.pods, 0);
  assert.equal(counts.cards, 60);
  assert.equal(counts.more, "+4940 more nodes");
  await p.screenshot({ path: `${shots}/page-5000-nodes.png` });
  // "+N more" adds cards and keeps focus on itself, then collapses again.
  await p.focus("#more-nodes");
  await p.keyboard.press("Enter");
  assert.equal(await p.$$eval(".node", (l) => l.length), 120);
  assert.equal(await p.evaluate(() => document.activeElement.id), "more-nodes");
  // The overview is one tab stop; arrows move inside it, Enter opens the node's pods.
  // In CPU order, the hottest first (the sort control orders the overview too).
  await p.focus("#overview");
  await p.keyboard.press("Home");
  await p.keyboard.press("ArrowRight");
  assert.match(await p.textContent("#overview-focus"), /^node-\d{5}: CPU 99%/);
  await p.selectOption("#sort", "name");
  await p.focus("#overview");
  await p.keyboard.press("Home");
  assert.match(await p.textContent("#overview-focus"), /^node-00001: CPU 0%/);
  await p.keyboard.press("Enter");
  await p.waitForSelector("#detail:not([hidden]) .pods .pod");
  assert.equal(await p.$$eval("#detail .pod", (l) => l.length), 30);
  assert.equal(await p.evaluate(() => document.activeElement.id), "overview");
  await context.close();
});

const failedTrend = (now = Date.now()) => trend(now).map((p, i) => (i >= 17 ? { ...p, outcome: "noMetrics", spread: 0, overloaded: 0, underloaded: 0, moved: false } : p));

test("the metrics API failing: the last known cards dimmed with their age, gaps in the chart, the API state", async () => {
  const now = Date.now();
  const nodes = [loadOf("alpha", 95, 60, "over"), loadOf("beta", 30, 50, "under"), loadOf("gamma", 60, 20, "neither")];
  const good = report(nodes, "noMovablePod", {}, now - 60000);
  const answers = {
    "/api/config": { animationDurationMs: 2000, clusterName: "metrics", version: "1.1" },
    "/api/report": good, "/api/status": status(good), "/api/trend": { passes: failedTrend(now) }, "/api/moves": [],
  };
  const { page: p, context } = await mockedPage(answers);
  await p.waitForFunction(() => document.querySelectorAll(".node").length === 3);
  // The metrics API stops answering: the next pass has no figures at all.
  const failed = { ...report([], "noMetrics", {}, now), error: 'Get "https://10.96.0.1:443/apis/metrics.k8s.io/v1beta1/nodes": connection refused' };
  answers["/api/report"] = failed;
  await p.evaluate(() => fetchReport());
  await p.waitForSelector("#nodes-age:not([hidden])");
  assert.equal(await p.$$eval(".node", (l) => l.length), 3);
  assert.equal(await p.$eval("#nodes", (l) => l.classList.contains("old")), true);
  assert.match(await p.textContent("#nodes-age"), /^The latest pass got no figures; the nodes below are as the pass that ended \d+ s ago saw them\.$/);
  assert.match(await p.textContent("#summary"), /^As of \d+ s ago: 3 nodes · 1 over \(alpha\) · 1 under · 0 cordoned$/);
  assert.equal(await p.textContent("#api-state .label"), "no metrics");
  assert.match(await p.getAttribute("#api-state", "title"), /connection refused/);
  assert.match(await p.textContent("#status-pass .decision"), /^No usage figures: the metrics API is not answering/);
  // The three failed passes are gaps with a mark each, never a spread of 0.
  assert.equal(await p.$$eval("#chart-spread rect.failed", (l) => l.length), 3);
  const spreadYs = await p.$$eval("#chart-spread polyline.spread", (l) => l.map((e) => e.getAttribute("points").trim().split(" ").length));
  assert.deepEqual(spreadYs, [17]);
  assert.equal(await p.textContent("#chart-caption"),
    "20 passes shown, 4 moves, 3 failed (gaps: no figures); CPU spread 70 → 22 points; the latest pass got no figures.");
  await p.screenshot({ path: `${shots}/page-metrics-failing.png` });
  await context.close();
});

test("the API down mid-move: the state follows the latest call, the cordon held is counted, long errors wrap", async () => {
  const now = Date.now();
  const nodes = [loadOf("alpha", 95, 60, "over"), loadOf("beta", 30, 50, "under")];
  const good = report(nodes, "noMovablePod", {}, now - 30000);
  const longUrl = `https://10.96.0.1:443/api/v1/namespaces/shop/pods?labelSelector=${"app%3Dweb%2Ctier%3Dfront".repeat(12)}`;
  const down = {
    clusterApi: { answered: false, at: iso(now - 1000), call: "list pods", error: `Get "${longUrl}": dial tcp 10.96.0.1:443: connect: connection refused`,
                  lastAnsweredAt: iso(now - 9000) },
    cordonsHeld: ["alpha"],
  };
  const moving = { ...status(good), moving: { since: iso(now - 9000), namespace: "shop", pod: "web-1", fromNode: "alpha", toNode: "beta" } };
  const answers = {
    "/api/config": { animationDurationMs: 2000, clusterName: "down", version: "1.1" },
    "/api/report": good, "/api/status": moving, "/api/trend": { passes: trend(now) }, "/api/moves": [], "/api/service-state": down,
  };
  const { page: p, context } = await mockedPage(answers);
  await p.waitForFunction(() => document.querySelector("#api-state .label").textContent === "failing");
  // The last pass was fine; the move's polls since are not, and the page says so.
  assert.match(await p.getAttribute("#api-state", "title"), /^The service's latest call \(list pods, \d+ s ago\) failed: Get "https:.*connection refused; it last answered \d+ s ago$/);
  assert.match(await p.textContent("#summary"), /· 1 cordoned \(alpha\)$/);
  assert.match(await p.textContent("#status-next"), /^Moving shop\/web-1 off alpha \(target beta\); alpha cordoned for \d+ s\.$/);
  // A long error stays inside its box.
  answers["/api/report"] = { ...report([], "apiError", {}, now), error: down.clusterApi.error };
  await p.evaluate(() => fetchReport());
  await p.waitForFunction(() => document.querySelector("#status-pass .decision").textContent.startsWith("The pass stopped"));
  const overflow = await p.$eval("#status", (e) => e.scrollWidth - e.clientWidth);
  assert.ok(overflow <= 0, `the status runs ${overflow}px past its box`);
  assert.match(await p.textContent("#summary"), /^As of \d+ s ago: 2 nodes · 1 over \(alpha\) · 1 under · 1 cordoned \(alpha\)$/);
  await p.screenshot({ path: `${shots}/page-api-down.png` });
  // The API answers again: green, and the tooltip no longer tells the old error.
  answers["/api/service-state"] = { clusterApi: { answered: true, at: iso(Date.now()), call: "get pods", lastAnsweredAt: iso(Date.now()) }, cordonsHeld: [] };
  await p.waitForFunction(() => document.querySelector("#api-state .label").textContent === "answering", null, { timeout: 10000 });
  assert.doesNotMatch(await p.getAttribute("#api-state", "title"), /refused/);
  await p.waitForFunction(() => /· 0 cordoned$/.test(document.querySelector("#summary").textContent));
  await context.close();
});

test("a dry run says the move it would make; every skip rule is named with its count", async () => {
  const now = Date.now();
  const nodes = [loadOf("alpha", 95, 60, "over"), loadOf("beta", 30, 50, "under")];
  const dry = report(nodes, "dryRun", { wouldMove: { since: iso(now - 2000), namespace: "shop", pod: "web-1", fromNode: "alpha", toNode: "beta" },
                                        podChoice: "first" }, now);
  const answers = {
    "/api/config": { animationDurationMs: 2000, clusterName: "dry", version: "1.1" },
    "/api/report": dry, "/api/status": status(dry), "/api/trend": { passes: trend(now) }, "/api/moves": [],
  };
  const { page: p, context } = await mockedPage(answers);
  await p.waitForFunction(() => document.querySelector("#status-pass .decision").textContent.startsWith("Dry run"));
  assert.equal(await p.textContent("#status-pass .decision"),
    "Dry run: would move shop/web-1 off alpha to beta; DRY_RUN is on, so nothing was cordoned or deleted.");
  await p.screenshot({ path: `${shots}/page-dry-run.png` });
  // MIN_POD_AGE held back most pods: said first; a rule the page does not know shows by its key.
  answers["/api/report"] = report(nodes, "noMovablePod", { skipped: { ...zeroSkips, daemonSet: 2, tooYoung: 28, nodeCooldown: 1, notBalanced: 3 } }, now);
  await p.evaluate(() => fetchReport());
  await p.waitForFunction(() => document.querySelector("#status-pass .decision").textContent.startsWith("No pod"));
  assert.equal(await p.textContent("#status-pass .decision"),
    "No pod could move off the 1 overloaded node: 28 too young to move (MIN_POD_AGE), 3 notBalanced, 2 of a DaemonSet, " +
    "1 node left out while they cool down after a move (MOVE_COOLDOWN).");
  // The change of decision is spoken once; a pass that only changes a count is not.
  await p.waitForFunction(() => document.getElementById("announce").textContent.startsWith("No pod"));
  await p.evaluate(() => { document.getElementById("announce").textContent = ""; });
  answers["/api/report"] = report(nodes, "noMovablePod", { skipped: { ...zeroSkips, tooYoung: 27 } }, now);
  await p.evaluate(() => fetchReport());
  await p.waitForFunction(() => document.querySelector("#status-pass .decision").textContent.includes("27 too young"));
  assert.equal(await p.textContent("#announce"), "");
  await p.screenshot({ path: `${shots}/page-guard-rail-skip.png` });
  await context.close();
});

test("keyboard: every node card and its actions are reachable; the thresholds are in the bars' accessible names", async () => {
  const r = report([loadOf("alpha", 95, 60, "over"), loadOf("beta", 30, 50, "under"), loadOf("gamma", 60, 20, "neither")], "noMovablePod");
  const { page: p, context } = await mockedPage({
    "/api/config": { animationDurationMs: 2000, clusterName: "keys", version: "1.1" },
    "/api/report": r, "/api/status": status(r), "/api/trend": { passes: trend() }, "/api/moves": [],
    "/api/nodes/beta": { name: "beta", load: r.nodes[1], cpuHistory: [{ time: iso(Date.now() - 1000), cpuPercent: 40 }, { time: iso(Date.now()), cpuPercent: 30 }], pods: [] },
  });
  await p.waitForFunction(() => document.querySelectorAll(".node").length === 3);
  const stops = [];
  for (let i = 0; i < 20; i++) {
    await p.keyboard.press("Tab");
    stops.push(await p.evaluate(() => {
      const a = document.activeElement;
      return a.classList.contains("node") ? `card ${a.dataset.node}` : a.classList.contains("open") ? `open ${a.closest(".node").dataset.node}` : a.id || a.tagName;
    }));
  }
  for (const n of ["alpha", "beta", "gamma"]) {
    assert.ok(stops.includes(`card ${n}`), `${n}'s card is not a tab stop: ${stops.join(", ")}`);
    assert.ok(stops.includes(`open ${n}`), `${n}'s history button is not a tab stop`);
  }
  // The card's own history opens from the keyboard, with a labelled sparkline.
  await p.focus('.node[data-node="beta"] .open');
  await p.keyboard.press("Enter");
  await p.waitForSelector("#detail:not([hidden]) .sparkline figcaption");
  assert.equal(await p.textContent("#detail .sparkline figcaption"),
    "CPU over the last 2 passes: from 40% to 30% (dashed: overload threshold 80%, dotted: underload threshold 50%).");
  // The bars' thresholds reach the accessibility tree.
  const meter = p.getByRole("meter", { name: "CPU 95%; underload threshold 50%, overload threshold 80%" });
  assert.equal(await meter.count(), 1);
  await context.close();
});

test("5,000 nodes: a pod name searched through the service, and a search that matches nothing says so", async () => {
  const nodes = Array.from({ length: 5000 }, (_, i) => {
    const cpu = (i * 37) % 100;
    return loadOf(`node-${String(i + 1).padStart(5, "0")}`, cpu, (i * 13) % 100, cpu > 80 ? "over" : cpu < 50 ? "under" : "neither");
  });
  const r = report(nodes, "noMovablePod");
  const answers = {
    "/api/config": { animationDurationMs: 2000, clusterName: "large", version: "1.1" },
    "/api/report": r, "/api/status": status(r), "/api/trend": { passes: trend() }, "/api/moves": [],
    "/api/pod-search": { state: "synced", query: "checkout-7", matched: 2, pods: [
      { namespace: "shop", name: "checkout-7f-a", node: "node-04242", phase: "Running" },
      { namespace: "shop", name: "checkout-7f-b", node: "node-00017", phase: "Running" }] },
  };
  const { page: p, context } = await mockedPage(answers);
  await p.waitForSelector("#overview-wrap:not([hidden]) canvas");
  const asked = p.waitForRequest((q) => q.url().includes("/api/pod-search?q=checkout-7&limit="));
  await p.fill("#filter", "checkout-7");
  await asked;
  await p.waitForFunction(() => document.querySelectorAll(".node").length === 2);
  assert.deepEqual(await p.$$eval(".node", (l) => l.map((n) => n.dataset.node).sort()), ["node-00017", "node-04242"]);
  assert.equal(await p.textContent("#filter-result"),
    '2 nodes of 5000 match "checkout-7"; 2 pods by name: shop/checkout-7f-a on node-04242, shop/checkout-7f-b on node-00017.');
  // The legend and a hover tooltip explain the squares.
  assert.match(await p.textContent("#overview-scale"), /under 50% CPU.*in range.*over 80%.*no metrics.*cordoned/);
  const box = await p.locator("#overview-canvas").boundingBox();
  await p.mouse.move(box.x + 5, box.y + 5);
  await p.waitForSelector("#overview-tip:not([hidden])");
  assert.match(await p.textContent("#overview-tip"), /^node-\d{5}: CPU \d+%/);
  await p.screenshot({ path: `${shots}/page-5000-search.png` });
  answers["/api/pod-search"] = { state: "synced", query: "nothing-here", matched: 0, pods: [] };
  await p.fill("#filter", "nothing-here");
  await p.waitForFunction(() => document.getElementById("filter-result").textContent.startsWith("No node"));
  assert.equal(await p.textContent("#filter-result"), 'No node or pod name holds "nothing-here".');
  assert.equal(await p.$$eval(".node", (l) => l.length), 0);
  await context.close();
});

test("reconnects by itself after the service restarts", async () => {
  const moves = await page.$$eval(".move", (l) => l.length);
  await stopDemo(demo);
  await page.waitForFunction(() => document.querySelector("#connection .label").textContent.startsWith("reconnecting"),
    null, { timeout: 15000 });
  // The service itself is gone, and the page says so, apart from the stream's state.
  await page.waitForSelector("#unreachable:not([hidden])", { timeout: 15000 });
  assert.match(await page.textContent("#unreachable"), /^The service is not answering \(since /);
  demo = startDemo();  // on the same port: the page comes back to where it was
  await waitForService(demo);
  await page.waitForFunction(() => document.querySelector("#connection .label").textContent === "live", null,
    { timeout: 20000 });
  await page.waitForSelector("#unreachable[hidden]", { state: "attached", timeout: 10000 });
  // Moves made by the new process reach the page.
  await page.waitForFunction((n) => document.querySelectorAll(".move").length > n, moves, { timeout: 30000 });
});
