// The page in headless Chromium against the demo: every node and pod shows, a move arrives
// live, animates and lands in the history, and after the service restarts the page reconnects.
//   node --test page.test.mjs   (DEMO_BIN, SCREENSHOT_DIR and PORT from the environment)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { chromium } from "playwright-core";

const demoBin = process.env.DEMO_BIN;
const shots = process.env.SCREENSHOT_DIR || ".";
const port = Number(process.env.PORT || 18190);
const base = `http://127.0.0.1:${port}`;

let demo, browser, page;

function startDemo() {
  const child = spawn(demoBin, ["--port", String(port)], {
    env: { ...process.env, POD_EVICTION_INTERVAL: "2", POD_RESPAWN_TIMEOUT: "10", CLUSTER_NAME: "browser-test" },
    stdio: ["ignore", "ignore", "ignore"],
  });
  return child;
}

async function waitForService() {
  for (let i = 0; i < 100; i++) {
    try { if ((await fetch(`${base}/api/config`)).ok) return; } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("the demo did not start");
}

function stopDemo(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve();
    child.once("exit", resolve);
    child.kill("SIGTERM");
  });
}

before(async () => {
  assert.ok(demoBin, "DEMO_BIN must name the demo binary");
  demo = startDemo();
  await waitForService();
  const executablePath = process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  browser = await chromium.launch({
    executablePath,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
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
  assert.match(top, /^[\w-]+\/[\w-]+: worker-\d → worker-\d$/);
  assert.equal(await page.textContent("#connection .label"), "live");
});

test("reconnects by itself after the service restarts", async () => {
  const moves = await page.$$eval(".move", (l) => l.length);
  await stopDemo(demo);
  await page.waitForFunction(() => document.querySelector("#connection .label").textContent.startsWith("reconnecting"),
    null, { timeout: 15000 });
  demo = startDemo();
  await waitForService();
  await page.waitForFunction(() => document.querySelector("#connection .label").textContent === "live", null,
    { timeout: 20000 });
  // Moves made by the new process reach the page.
  await page.waitForFunction((n) => document.querySelectorAll(".move").length > n, moves, { timeout: 30000 });
});
