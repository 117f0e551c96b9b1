// The overview of a large cluster: one canvas, a square per node coloured by CPU %, in the
// order the sort control chooses; a hover tooltip, a legend, a selection ring that shows at any
// square size, and the nodes a search matched drawn bright while the rest fade. Keyboard: one
// tab stop, arrows inside. Reads the page's state (app.js).
"use strict";

const overview = { cell: 8, cols: 1, nodes: [] };
const NO_METRICS_COLOUR = "#8c959f";

function cpuColour(n, t) {
  if (!n.hasMetrics || n.cpu.percent === null) return NO_METRICS_COLOUR;
  const p = n.cpu.percent;
  if (p > t.cpuOver) return `hsl(${Math.max(0, 20 - (p - t.cpuOver))}, 80%, ${Math.max(38, 55 - (p - t.cpuOver) / 2)}%)`;
  if (p < t.cpuUnder) return `hsl(212, 75%, ${30 + (p / Math.max(1, t.cpuUnder)) * 35}%)`;
  return `hsl(${120 - ((p - t.cpuUnder) / Math.max(1, t.cpuOver - t.cpuUnder)) * 70}, 45%, 50%)`;
}

function overviewLegend(t) {
  const box = $("overview-scale");
  if (box.dataset.for === `${t.cpuUnder}/${t.cpuOver}`) return;
  box.dataset.for = `${t.cpuUnder}/${t.cpuOver}`;
  const swatch = (colour, text, cls = "") => {
    const s = el("span", `swatch ${cls}`);
    s.style.background = colour;
    return [s, el("span", "", text)];
  };
  const at = (p) => cpuColour({ hasMetrics: true, cpu: { percent: p } }, t);
  box.replaceChildren(
    ...swatch(`linear-gradient(90deg, ${at(0)}, ${at(t.cpuUnder - 1)})`, `under ${t.cpuUnder}% CPU`, "wide"),
    ...swatch(`linear-gradient(90deg, ${at(t.cpuUnder)}, ${at(t.cpuOver)})`, "in range", "wide"),
    ...swatch(`linear-gradient(90deg, ${at(t.cpuOver + 1)}, ${at(100)})`, `over ${t.cpuOver}%`, "wide"),
    ...swatch(NO_METRICS_COLOUR, "no metrics"),
    ...swatch("#000", "bar: cordoned", "bar"));
}

function drawOverview() {
  const r = drawnReport();
  const canvas = $("overview-canvas");
  const nodes = sortedNodes(r.nodes);
  overview.nodes = nodes;
  const width = canvas.parentElement.clientWidth - 8;
  if (width <= 0) return;
  const cell = Math.max(4, Math.min(16, Math.floor(Math.sqrt((width * 260) / nodes.length)) - 1));
  const cols = Math.max(1, Math.floor(width / (cell + 1)));
  const rows = Math.ceil(nodes.length / cols);
  const ratio = window.devicePixelRatio || 1;
  // Room around the grid for the selection ring.
  const pad = 3;
  canvas.width = Math.round((cols * (cell + 1) + 2 * pad) * ratio);
  canvas.height = Math.round((rows * (cell + 1) + 2 * pad) * ratio);
  canvas.style.width = `${cols * (cell + 1) + 2 * pad}px`;
  canvas.style.height = `${rows * (cell + 1) + 2 * pad}px`;
  Object.assign(overview, { cell, cols, pad });
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  const t = r.thresholds;
  for (let i = 0; i < nodes.length; i++) {
    const n = nodes[i];
    g.globalAlpha = nodeMatches(n) ? 1 : 0.15;
    g.fillStyle = cpuColour(n, t);
    const x = pad + (i % cols) * (cell + 1), y = pad + Math.floor(i / cols) * (cell + 1);
    g.fillRect(x, y, cell, cell);
    if (n.cordoned && cell >= 6) {
      g.fillStyle = "#000";
      g.fillRect(x + 1, y + cell / 2 - 1, cell - 2, 2);
    }
  }
  g.globalAlpha = 1;
  let i = nodes.findIndex((n) => n.name === state.selectedName);
  if (i < 0) { i = 0; state.selectedName = nodes.length ? nodes[0].name : null; }
  const sx = pad + (i % cols) * (cell + 1), sy = pad + Math.floor(i / cols) * (cell + 1);
  // Two rings, dark inside light, so the selection shows on every colour and in both schemes.
  g.lineWidth = 2;
  g.strokeStyle = "#fff";
  g.strokeRect(sx - 2, sy - 2, cell + 4, cell + 4);
  g.strokeStyle = "#000";
  g.strokeRect(sx - 0.5, sy - 0.5, cell + 1, cell + 1);
  overviewLegend(t);
  $("overview").setAttribute("aria-label", `Node overview, ${nodes.length} nodes; selected ${describe(nodes[i])}`);
}

function describe(n) {
  if (!n) return "none";
  const count = podCount(n.name);
  return `${n.name}: CPU ${percent(n.cpu.percent)}, memory ${percent(n.memory.percent)}, ${nodeClassText(n)}${n.cordoned ? ", cordoned" : ""}` +
    (n.onItsWay ? `, ${n.onItsWay.text}` : "") + (count === null ? "" : `, ${plural(count, "pod", "pods")}`);
}

function selectedIndex() { return Math.max(0, overview.nodes.findIndex((n) => n.name === state.selectedName)); }

function selectNode(i, show) {
  const nodes = overview.nodes;
  if (!nodes.length) return;
  const n = nodes[Math.max(0, Math.min(nodes.length - 1, i))];
  state.selectedName = n.name;
  drawOverview();
  $("overview-focus").textContent = describe(n);
  if (show) openDetail(n.name);
}

function overviewKeys(ev) {
  const cols = overview.cols, i = selectedIndex();
  const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: cols, ArrowUp: -cols, PageDown: cols * 10, PageUp: -cols * 10 }[ev.key];
  if (step !== undefined) selectNode(i + step, false);
  else if (ev.key === "Home") selectNode(0, false);
  else if (ev.key === "End") selectNode(overview.nodes.length - 1, false);
  else if (ev.key === "Enter" || ev.key === " ") selectNode(i, true);
  else return;
  ev.preventDefault();
}

// The node under a pointer on the canvas, or -1.
function overviewAt(ev) {
  const rect = $("overview-canvas").getBoundingClientRect();
  const size = overview.cell + 1;
  const col = Math.floor((ev.clientX - rect.left - overview.pad) / size), row = Math.floor((ev.clientY - rect.top - overview.pad) / size);
  if (col < 0 || col >= overview.cols || row < 0) return -1;
  const i = row * overview.cols + col;
  return i < overview.nodes.length ? i : -1;
}

function overviewClick(ev) {
  const i = overviewAt(ev);
  if (i >= 0) selectNode(i, true);
}

function overviewHover(ev) {
  const tip = $("overview-tip"), i = overviewAt(ev);
  if (i < 0) { tip.hidden = true; return; }
  tip.textContent = describe(overview.nodes[i]);
  tip.hidden = false;
  const box = $("overview").getBoundingClientRect();
  const x = Math.min(ev.clientX - box.left + 12, box.width - tip.offsetWidth - 4);
  tip.style.left = `${Math.max(4, x)}px`;
  tip.style.top = `${ev.clientY - box.top + 14}px`;
}

function setUpOverview() {
  $("overview").addEventListener("keydown", overviewKeys);
  $("overview-canvas").addEventListener("click", overviewClick);
  $("overview-canvas").addEventListener("mousemove", overviewHover);
  $("overview-canvas").addEventListener("mouseleave", () => { $("overview-tip").hidden = true; });
  $("overview").addEventListener("focus", () => { $("overview-focus").textContent = describe(overview.nodes[selectedIndex()]); });
}
