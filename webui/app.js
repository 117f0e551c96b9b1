// The evenkeel page: each node's CPU and memory against the thresholds, what the last pass
// decided and why, the trend of the spread, and every move as it really went. One live
// connection (/api/live) brings status, pass and move events; the latest report is fetched
// when a pass ends. Large clusters get a canvas overview with one node's pods on demand.
"use strict";

const SMALL_CLUSTER = 300;     // up to this many nodes the cards show pod chips
const POD_REFRESH_MS = 3000;   // pause between two reads of the service's pods view
const CHIPS_PER_NODE = 40;     // beyond this a node shows "+N more" until expanded
const CARDS_STEP = 60;         // node cards shown at first, and added by each "+N more"
const HISTORY_SHOWN = 100;
const CHART_PASSES = 240;

const state = {
  animationMs: 2000,
  report: null,                // the latest /api/report
  status: null,                // the latest status event or /api/status
  trend: [],                   // points, oldest first
  pods: null,                  // node -> pod names, small clusters only
  podCounts: null,             // node -> number of pods, large clusters
  expanded: new Set(),
  leaving: new Map(),          // "node/pod" -> time it was seen leaving
  filter: "",
  sort: "cpu",
  cardsShown: CARDS_STEP,
  moves: [],                   // records (or bare events), newest first
  seen: new Set(),
  streamLive: false,
  unreachableSince: null,
  lastHeard: 0,                // when the service last answered anything
  selected: 0,                 // index into the overview's nodes
  detail: null,                // name of the node shown in detail
  decision: "",                // the last decision text announced
};

const $ = (id) => document.getElementById(id);
const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

async function getJSON(path) {
  const r = await fetch(path, { cache: "no-store" });
  if (!r.ok) throw new Error(`${path}: ${r.status} ${(await r.text()).trim()}`);
  const body = await r.json();
  heard();
  return body;
}

function heard() {
  state.lastHeard = Date.now();
  if (state.unreachableSince !== null) {
    state.unreachableSince = null;
    $("unreachable").hidden = true;
  }
}

function ago(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 90) return `${s} s`;
  const m = Math.round(s / 60);
  return m < 90 ? `${m} min` : `${Math.round(m / 60)} h`;
}

function percent(p) { return p === null || p === undefined ? "–" : `${p}%`; }

function localTime(t) {
  const d = new Date(t);
  return isNaN(d) ? t : d.toLocaleTimeString();
}

function announce(text) { $("announce").textContent = text; }

// ---- what a pass decided -------------------------------------------------------------------

function plural(n, one, many) { return `${n} ${n === 1 ? one : many}`; }

function decisionText(r) {
  if (!r) return "Waiting for the first pass…";
  const t = r.thresholds, c = r.counts;
  switch (r.outcome) {
    case "noMetrics":
      return `No usage figures: the metrics API is not answering${r.error ? ` (${r.error})` : ""}. Is metrics-server installed and running?`;
    case "apiError":
      return `The pass stopped: the cluster API failed (${r.error}).`;
    case "noOverloaded":
      return `Nothing to do: no node is above ${t.cpuOver}% CPU (${plural(c.underloaded, "node is", "nodes are")} below ${t.cpuUnder}%).`;
    case "noUnderloaded":
      return `Nothing to do: ${plural(c.overloaded, "node is", "nodes are")} above ${t.cpuOver}% CPU, but none is below ${t.cpuUnder}%, so there is nowhere to move a pod to.`;
    case "noMovablePod": {
      const s = r.skipped, why = [];
      if (s.systemNamespace) why.push(`${s.systemNamespace} in kube-system`);
      if (s.daemonSet) why.push(`${s.daemonSet} DaemonSet`);
      if (s.notRunning) why.push(`${s.notRunning} not running`);
      if (s.hostPath) why.push(`${s.hostPath} with a hostPath volume`);
      if (s.noTarget) why.push(`${s.noTarget} without a target`);
      if (s.moveFailed) why.push(`${s.moveFailed} whose cordon or delete failed`);
      if (s.nodesUnlisted) why.push(`${plural(s.nodesUnlisted, "node", "nodes")} whose pods could not be listed`);
      return `No pod could move off the ${plural(c.overloaded, "overloaded node", "overloaded nodes")}: ${why.length ? why.join(", ") : "no pods there"}.`;
    }
    case "moved": {
      if (!r.move && r.moves) {  // several moves a pass
        const seen = r.moves.filter(m => m.replacement).length;
        return `Moved ${plural(r.moves.length, "pod", "pods")} (of ${r.movesPlanned} planned) off overloaded nodes; ` +
          `${seen} of the replacements seen running elsewhere so far.`;
      }
      const m = r.move, e = m.event;
      return `Moved ${e.namespace}/${e.pod} off ${e.fromNode} towards ${e.toNode}; ` +
        (m.replacement ? `its replacement runs on ${m.replacement.node}` : "replacement not seen yet") + ".";
    }
  }
  return r.outcome;
}

function passEnd(r) { return Date.parse(r.start) + r.durationMs; }

function renderStatus() {
  const r = state.report || (state.status && state.status.lastPass);
  const s = state.status;
  const now = Date.now();
  const text = decisionText(r);
  $("status-pass").querySelector(".decision").textContent = text;
  $("status-pass").querySelector(".age").textContent = r ? `Last pass ${ago(now - passEnd(r))} ago:` : "";
  if (text !== state.decision) {
    // Announced once per change of decision, not at every tick or repeated pass, nor the one
    // found on loading the page, which is read with the rest of it.
    if (state.decision !== "" && state.decision !== decisionText(null)) announce(text);
    state.decision = text;
  }
  let next = "";
  if (s && s.leadership && s.leadership !== "leading") {
    // With leader election: this replica serves the page while another one balances.
    next = `${s.leadership[0].toUpperCase()}${s.leadership.slice(1)}: this replica makes no moves until it leads.`;
  } else if (s && s.movesPlanned) {
    // Several moves a pass: each one under way, its node cordoned since it began.
    const list = s.movesUnderWay.map(m => `${m.namespace}/${m.pod} off ${m.fromNode} (target ${m.toNode}, cordoned for ${ago(now - Date.parse(m.since))})`);
    next = `${s.movesUnderWay.length} of ${s.movesPlanned} moves under way` + (list.length ? `: ${list.join("; ")}.` : ".");
  } else if (s && s.moving) {
    const m = s.moving;
    next = `Moving ${m.namespace}/${m.pod} off ${m.fromNode} (target ${m.toNode}); ${m.fromNode} cordoned for ${ago(now - Date.parse(m.since))}.`;
  } else if (s && s.passRunningSince) {
    next = `A pass is running (for ${ago(now - Date.parse(s.passRunningSince))}).`;
  } else if (s && s.nextPassDue) {
    const due = Date.parse(s.nextPassDue) - now;
    next = due > 1000 ? `Next pass in ${ago(due)}.` : due > -5000 ? "Next pass due now." : `Next pass overdue by ${ago(-due)}.`;
  }
  $("status-next").textContent = next;

  // Stale: nothing from the balancing loop for much longer than its pause.
  const interval = s ? s.intervalMs : 30000;
  const last = Math.max(r ? passEnd(r) : 0, s && s.passRunningSince ? Date.parse(s.passRunningSince) : 0,
    s && s.moving ? Date.parse(s.moving.since) : 0);
  const stale = $("stale");
  if (!state.streamLive && state.lastHeard) {
    stale.hidden = false;
    stale.textContent = r
      ? `Not live: these figures are from the pass that ended ${ago(now - passEnd(r))} ago; they update again once the stream is back.`
      : "Not live: waiting for the stream to come back.";
  } else if (last && now - last > 2 * interval + 90000 && !(s && (s.passRunningSince || s.moving))) {
    stale.hidden = false;
    stale.textContent = `Stale: the last pass ended ${ago(now - last)} ago, though passes come every ${ago(interval)}.`;
  } else {
    stale.hidden = true;
  }

  const api = $("api-state");
  if (!r) {
    api.className = "state unknown";
    api.querySelector(".label").textContent = "no pass yet";
  } else if (r.outcome === "apiError" || r.outcome === "noMetrics") {
    api.className = "state failing";
    api.querySelector(".label").textContent = r.outcome === "noMetrics" ? "no metrics" : "failing";
    api.title = r.error || "the metrics API lists no node";
  } else {
    api.className = "state ok";
    api.querySelector(".label").textContent = r.skipped && r.skipped.nodesUnlisted ? "partly failing" : "answering";
  }
}

// ---- nodes ---------------------------------------------------------------------------------

const CLASS_TEXT = { over: "overloaded", under: "underloaded", neither: "in range" };

function nodeClassText(n) { return n.hasMetrics ? CLASS_TEXT[n.class] : "no metrics"; }

function visibleNodes() {
  const nodes = state.report ? state.report.nodes : [];
  const f = state.filter.toLowerCase();
  let list = nodes;
  if (f) {
    list = nodes.filter((n) => n.name.toLowerCase().includes(f) ||
      (state.pods && (state.pods[n.name] || []).some((p) => p.toLowerCase().includes(f))));
  }
  const key = state.sort;
  const val = (n) => (key === "memory" ? n.memory.percent : n.cpu.percent);
  return key === "name" ? list : [...list].sort((a, b) => (val(b) ?? -1) - (val(a) ?? -1) || (a.name < b.name ? -1 : 1));
}

function bar(kind, label, amount, low, high, cls) {
  const row = el("div", `bar ${kind} ${cls || ""}`);
  const name = el("span", "name", label);
  const track = el("span", "track");
  const fill = el("span", "fill");
  fill.style.width = `${Math.max(0, Math.min(100, amount.percent ?? 0))}%`;
  track.append(fill);
  for (const [at, which, title] of [[low, "low", "underload threshold"], [high, "high", "overload threshold"]]) {
    if (at === null || at === undefined || at < 0 || at > 100) continue;
    const mark = el("span", `mark ${which}`);
    mark.style.left = `${at}%`;
    mark.title = `${title} ${at}%`;
    track.append(mark);
  }
  const fig = el("span", "fig", percent(amount.percent));
  row.append(name, track, fig);
  row.setAttribute("aria-label", `${label} ${percent(amount.percent)}, thresholds ${low}% and ${high}%`);
  return row;
}

function loadBars(n) {
  const t = state.report.thresholds;
  return [bar("cpu", "CPU", n.cpu, t.cpuUnder, t.cpuOver, n.class),
          bar("memory", "memory", n.memory, t.memoryUnder, t.memoryOver)];
}

function tags(n) {
  const box = el("div", "tags");
  box.append(el("span", `tag ${n.hasMetrics ? n.class : "nometrics"}`, nodeClassText(n)));
  if (n.cordoned) box.append(el("span", "tag cordoned", "cordoned"));
  return box;
}

function nodeCard(name) {
  const li = el("li", "node");
  li.dataset.node = name;
  const h = el("h3");
  h.append(el("span", "title", name), el("span", "n"));
  const body = el("div", "body");
  const pods = el("ul", "pods");
  pods.setAttribute("aria-label", `pods on ${name}`);
  const more = el("button", "more");
  more.type = "button";
  more.hidden = true;
  // The same button expands and collapses, so focus stays on it.
  more.addEventListener("click", () => {
    if (state.expanded.has(name)) state.expanded.delete(name); else state.expanded.add(name);
    renderNodes();
  });
  const open = el("button", "open", "pods and history");
  open.type = "button";
  open.addEventListener("click", () => openDetail(name));
  li.append(h, body, pods, more, open);
  return li;
}

function podCount(name) {
  if (state.pods) return (state.pods[name] || []).length;
  if (state.podCounts) return state.podCounts[name] || 0;
  return null;
}

function updateCard(li, n) {
  const podList = state.pods ? state.pods[n.name] || [] : null;
  const count = podCount(n.name);
  li.className = `node ${n.hasMetrics ? n.class : "neither"}`;
  li.querySelector(".n").textContent = count === null ? "" : plural(count, "pod", "pods");
  li.setAttribute("aria-label", `node ${n.name}: CPU ${percent(n.cpu.percent)}, memory ${percent(n.memory.percent)}, ${nodeClassText(n)}${n.cordoned ? ", cordoned" : ""}`);
  li.querySelector(".body").replaceChildren(tags(n), ...loadBars(n));
  const ul = li.querySelector(".pods");
  const more = li.querySelector(".more");
  li.querySelector(".open").hidden = podList !== null;
  if (!podList) {
    ul.replaceChildren();
    more.hidden = true;
    return;
  }
  const f = state.filter.toLowerCase();
  const shown = f && !n.name.toLowerCase().includes(f) ? podList.filter((p) => p.toLowerCase().includes(f)) : podList;
  const open = state.expanded.has(n.name);
  const want = open ? shown : shown.slice(0, CHIPS_PER_NODE);
  const have = [...ul.children].map((c) => c.dataset.pod);
  if (have.length !== want.length || have.some((p, i) => p !== want[i])) {
    ul.replaceChildren(...want.map((p) => {
      const chip = el("li", "pod", p);
      chip.dataset.pod = p;
      chip.title = p;
      return chip;
    }));
  }
  for (const chip of ul.children) {
    const leaving = state.leaving.has(`${n.name}/${chip.dataset.pod}`);
    chip.classList.toggle("leaving", leaving);
    chip.setAttribute("aria-label", leaving ? `${chip.dataset.pod}, leaving` : chip.dataset.pod);
  }
  const hidden = shown.length - CHIPS_PER_NODE;
  more.hidden = hidden <= 0;
  more.textContent = open ? "show fewer" : `+${hidden} more`;
  more.setAttribute("aria-expanded", String(open));
}

function renderNodes() {
  if (!state.report) return;
  const all = state.report.nodes;
  const nodes = visibleNodes();
  const list = $("nodes");
  const shown = nodes.slice(0, state.cardsShown);
  const existing = new Map([...list.children].map((li) => [li.dataset.node, li]));
  const wanted = shown.map((n) => {
    const li = existing.get(n.name) || nodeCard(n.name);
    existing.delete(n.name);
    updateCard(li, n);
    return li;
  });
  for (const li of existing.values()) li.remove();
  // Reorder only where needed, so focus and scroll position stay put.
  wanted.forEach((li, i) => { if (list.children[i] !== li) list.insertBefore(li, list.children[i] || null); });

  const more = $("more-nodes");
  const rest = nodes.length - shown.length;
  more.hidden = rest <= 0 && state.cardsShown <= CARDS_STEP;
  more.textContent = rest > 0 ? `+${rest} more nodes` : "show fewer nodes";
  more.setAttribute("aria-expanded", String(rest <= 0));

  const c = state.report.counts;
  const podTotal = state.pods ? Object.values(state.pods).reduce((a, l) => a + l.length, 0)
    : state.podCounts ? Object.values(state.podCounts).reduce((a, n) => a + n, 0) : null;
  $("summary").textContent = `${plural(all.length, "node", "nodes")}` + (podTotal !== null ? ` · ${podTotal} pods` : "") +
    ` · ${c.overloaded} over · ${c.underloaded} under · ${c.cordoned} cordoned`;
  $("overview-wrap").hidden = all.length <= SMALL_CLUSTER;
  if (all.length > SMALL_CLUSTER) drawOverview();
}

// ---- the overview: one canvas for thousands of nodes --------------------------------------

const overview = { cell: 8, cols: 1, nodes: [] };

function cpuColour(n, t) {
  if (!n.hasMetrics || n.cpu.percent === null) return "#8c959f";
  const p = n.cpu.percent;
  if (p > t.cpuOver) return `hsl(${Math.max(0, 20 - (p - t.cpuOver))}, 80%, ${Math.max(38, 55 - (p - t.cpuOver) / 2)}%)`;
  if (p < t.cpuUnder) return `hsl(212, 75%, ${30 + (p / Math.max(1, t.cpuUnder)) * 35}%)`;
  return `hsl(${120 - ((p - t.cpuUnder) / Math.max(1, t.cpuOver - t.cpuUnder)) * 70}, 45%, 50%)`;
}

function drawOverview() {
  const canvas = $("overview-canvas");
  const nodes = state.report.nodes;  // by name: stable positions from pass to pass
  overview.nodes = nodes;
  const width = canvas.parentElement.clientWidth - 8;
  if (width <= 0) return;
  const cell = Math.max(4, Math.min(16, Math.floor(Math.sqrt((width * 260) / nodes.length)) - 1));
  const cols = Math.max(1, Math.floor(width / (cell + 1)));
  const rows = Math.ceil(nodes.length / cols);
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(cols * (cell + 1) * ratio);
  canvas.height = Math.round(rows * (cell + 1) * ratio);
  canvas.style.width = `${cols * (cell + 1)}px`;
  canvas.style.height = `${rows * (cell + 1)}px`;
  overview.cell = cell;
  overview.cols = cols;
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  const t = state.report.thresholds;
  const f = state.filter.toLowerCase();
  for (let i = 0; i < nodes.length; i++) {
    const n = nodes[i];
    g.globalAlpha = f && !n.name.toLowerCase().includes(f) ? 0.2 : 1;
    g.fillStyle = cpuColour(n, t);
    const x = (i % cols) * (cell + 1), y = Math.floor(i / cols) * (cell + 1);
    g.fillRect(x, y, cell, cell);
    if (n.cordoned && cell >= 6) {
      g.fillStyle = "#000";
      g.fillRect(x + 1, y + cell / 2 - 1, cell - 2, 2);
    }
  }
  g.globalAlpha = 1;
  state.selected = Math.min(state.selected, nodes.length - 1);
  const sx = (state.selected % cols) * (cell + 1), sy = Math.floor(state.selected / cols) * (cell + 1);
  g.lineWidth = 2;
  g.strokeStyle = getComputedStyle(document.body).color;
  g.strokeRect(sx - 1, sy - 1, cell + 2, cell + 2);
  $("overview").setAttribute("aria-label", `Node overview, ${nodes.length} nodes; selected ${describe(nodes[state.selected])}`);
}

function describe(n) {
  if (!n) return "none";
  const count = podCount(n.name);
  return `${n.name}: CPU ${percent(n.cpu.percent)}, memory ${percent(n.memory.percent)}, ${nodeClassText(n)}${n.cordoned ? ", cordoned" : ""}` +
    (count === null ? "" : `, ${plural(count, "pod", "pods")}`);
}

function selectNode(i, show) {
  const nodes = overview.nodes;
  if (!nodes.length) return;
  state.selected = Math.max(0, Math.min(nodes.length - 1, i));
  drawOverview();
  $("overview-focus").textContent = describe(nodes[state.selected]);
  if (show) openDetail(nodes[state.selected].name);
}

function overviewKeys(ev) {
  const cols = overview.cols, i = state.selected;
  const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: cols, ArrowUp: -cols, PageDown: cols * 10, PageUp: -cols * 10 }[ev.key];
  if (step !== undefined) selectNode(i + step, false);
  else if (ev.key === "Home") selectNode(0, false);
  else if (ev.key === "End") selectNode(overview.nodes.length - 1, false);
  else if (ev.key === "Enter" || ev.key === " ") selectNode(i, true);
  else return;
  ev.preventDefault();
}

function overviewClick(ev) {
  const rect = $("overview-canvas").getBoundingClientRect();
  const size = overview.cell + 1;
  const col = Math.floor((ev.clientX - rect.left) / size), row = Math.floor((ev.clientY - rect.top) / size);
  if (col < 0 || col >= overview.cols) return;
  const i = row * overview.cols + col;
  if (i < overview.nodes.length) selectNode(i, true);
}

// ---- one node in detail, on demand --------------------------------------------------------

async function openDetail(name) {
  state.detail = name;
  const box = $("detail");
  box.hidden = false;
  $("detail-heading").textContent = name;
  const body = $("detail-body");
  body.replaceChildren(el("p", "muted", "Loading…"));
  let d;
  try {
    d = await getJSON(`/api/nodes/${encodeURIComponent(name)}`);
  } catch (err) {
    body.replaceChildren(el("p", "error", `Cannot read ${name}: ${err.message}`));
    return;
  }
  if (state.detail !== name) return;
  const parts = [];
  if (d.load) parts.push(tags(d.load), ...loadBars(d.load));
  const samples = d.cpuHistory.filter((s) => s.cpuPercent !== null);
  if (samples.length > 1) {
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("viewBox", `0 0 ${d.cpuHistory.length - 1} 100`);
    svg.setAttribute("preserveAspectRatio", "none");
    svg.setAttribute("class", "sparkline");
    svg.setAttribute("role", "img");
    svg.setAttribute("aria-label", `CPU over the last ${d.cpuHistory.length} passes: from ${samples[0].cpuPercent}% to ${samples[samples.length - 1].cpuPercent}%`);
    svg.style.width = "100%";
    svg.style.height = "40px";
    const line = document.createElementNS("http://www.w3.org/2000/svg", "polyline");
    line.setAttribute("points", d.cpuHistory.map((s, i) => (s.cpuPercent === null ? null : `${i},${100 - Math.min(100, s.cpuPercent)}`)).filter(Boolean).join(" "));
    line.setAttribute("class", "spread");
    line.setAttribute("fill", "none");
    line.setAttribute("stroke", "currentColor");
    line.setAttribute("vector-effect", "non-scaling-stroke");
    svg.append(line);
    parts.push(svg);
  }
  if (d.pods === null) {
    parts.push(el("p", "error", `Its pods: ${d.podsError}`));
  } else {
    parts.push(el("p", "muted", plural(d.pods.length, "pod", "pods")));
    const ul = el("ul", "pods");
    ul.setAttribute("aria-label", `pods on ${name}`);
    for (const p of d.pods) ul.append(el("li", "pod", `${p.namespace}/${p.name}${p.phase === "Running" ? "" : ` (${p.phase || "no phase"})`}`));
    parts.push(ul);
  }
  const close = el("button", "more", "close");
  close.type = "button";
  close.addEventListener("click", () => { box.hidden = true; state.detail = null; });
  parts.push(close);
  body.replaceChildren(...parts);
}

// ---- the chart -----------------------------------------------------------------------------

const SVG = "http://www.w3.org/2000/svg";

function renderChart() {
  const svg = $("chart-svg");
  const pts = state.trend.slice(-CHART_PASSES);
  const w = Math.max(200, svg.clientWidth || 600), h = 170, top = 10, bottom = 18;
  svg.setAttribute("viewBox", `0 0 ${w} ${h}`);
  const parts = [];
  const line = (cls, attrs) => {
    const e = document.createElementNS(SVG, cls === "text" ? "text" : attrs.points ? "polyline" : "line");
    if (cls !== "text") e.setAttribute("class", cls);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    parts.push(e);
    return e;
  };
  const maxSpread = Math.max(100, ...pts.map((p) => p.spread));
  const maxCount = Math.max(1, ...pts.map((p) => Math.max(p.overloaded, p.underloaded)));
  const ys = (v) => top + (h - top - bottom) * (1 - v / maxSpread);
  const yc = (v) => top + (h - top - bottom) * (1 - v / maxCount);
  const x = (i) => (pts.length < 2 ? w / 2 : 30 + (i / (pts.length - 1)) * (w - 40));
  for (const v of [0, 50, 100]) {
    line("grid", { x1: 30, x2: w - 10, y1: ys(v), y2: ys(v) });
    line("text", { x: 0, y: ys(v) + 3 }).textContent = `${v}%`;
  }
  if (pts.length) {
    pts.forEach((p, i) => { if (p.moved) line("moved", { x1: x(i), x2: x(i), y1: h - bottom, y2: top }); });
    const poly = (cls, f) => line(cls, { points: pts.map((p, i) => `${x(i)},${f(p)}`).join(" ") });
    poly("over", (p) => yc(p.overloaded));
    poly("under", (p) => yc(p.underloaded));
    poly("spread", (p) => ys(p.spread));
    const count = line("text", { x: w - 10, y: top + 8 });
    count.setAttribute("text-anchor", "end");
    count.textContent = `${maxCount} ${maxCount === 1 ? "node" : "nodes"}`;
    const first = pts[0], last = pts[pts.length - 1];
    line("text", { x: 30, y: h - 4 }).textContent = localTime(first.time);
    const end = line("text", { x: w - 10, y: h - 4 });
    end.setAttribute("text-anchor", "end");
    end.textContent = localTime(last.time);
  }
  svg.replaceChildren(...parts);
  const moves = pts.filter((p) => p.moved).length;
  $("chart-caption").textContent = pts.length
    ? `CPU spread ${pts[0].spread} → ${pts[pts.length - 1].spread} points over the last ${plural(pts.length, "pass", "passes")}, ` +
      `${plural(moves, "move", "moves")}; now ${pts[pts.length - 1].overloaded} overloaded and ${pts[pts.length - 1].underloaded} underloaded.`
    : "No passes yet.";
}

// ---- moves ---------------------------------------------------------------------------------

function moveEvent(m) { return m.event || m; }
function moveKey(m) { const e = moveEvent(m); return `${e.time}|${e.namespace}|${e.pod}|${e.fromNode}`; }

const EFFECT_WORDS = {
  helped: "helped",
  noEffect: "no effect",
  madeWorse: "made it worse",
  unknown: "effect unknown: no replacement was seen",
};

function percentText(p) { return p === null || p === undefined ? "?" : `${p}%`; }
function beforeAfter(c) { return c ? `${c.node} ${percentText(c.cpuBefore)} → ${percentText(c.cpuAfter)}` : ""; }

// Where the replacement landed, the CPU figures and the verdict, in words; `warnings` are the
// things the page marks as it marks a node left cordoned.
function moveTruth(m) {
  const e = m.event, r = m.replacement, warnings = [];
  const parts = [];
  if (r) {
    parts.push(`replacement ${r.pod} runs on ${r.node}` + (r.node === e.toNode ? " (the target)" : `, not on the target ${e.toNode}`));
    if (r.node !== e.toNode) warnings.push(`⚠ landed on ${r.node}, not on the target ${e.toNode}`);
  } else {
    parts.push(`${m.replacementNote || "replacement not seen yet"}; the target was ${e.toNode}`);
  }
  const figures = [m.source, m.landing && m.landing.node !== e.fromNode ? m.landing : null].filter(Boolean).map(beforeAfter);
  if (figures.length) parts.push(`CPU ${figures.join(", ")}`);
  const effect = m.effect ? EFFECT_WORDS[m.effect] || m.effect : "the verdict comes at the next pass";
  if (m.effect === "madeWorse") {
    const r = state.report || (state.status && state.status.lastPass);
    const over = r ? r.thresholds.cpuOver : null, l = m.landing;
    const hot = l && l.cpuAfter !== null && over !== null && l.cpuAfter > over;
    const grew = m.spreadBefore !== null && m.spreadAfter !== null && m.spreadAfter > m.spreadBefore;
    warnings.push("⚠ this move made it worse: " + (hot || !grew
      ? `it landed on ${l ? `${l.node}, now at ${percentText(l.cpuAfter)} CPU` : "an overloaded node"}`
      : `the CPU spread grew from ${m.spreadBefore} to ${m.spreadAfter} points`));
  }
  return { text: parts.join("; ") + (m.effect ? `: ${effect}` : `; ${effect}`), effect, warnings };
}

function moveItem(m, fresh) {
  const e = moveEvent(m);
  const landed = m.replacement ? m.replacement.node : null;
  const li = el("li", "move");
  li.dataset.key = moveKey(m);
  if (fresh) li.classList.add("fresh");
  const t = el("time", "", localTime(e.time));
  t.dateTime = e.time;
  li.append(t, el("div", "what", `${e.namespace}/${e.pod}: ${e.fromNode} → ${landed || "?"} (target ${e.toNode})`));
  if (m.event) {
    const truth = moveTruth(m);
    li.dataset.effect = m.effect || "pending";
    li.append(el("div", "effect", truth.text));
    const wait = m.waitEndedOn
      ? `the wait ended on ${m.waitEndedOn.pod}, running on ${m.waitEndedOn.node}`
      : "the wait saw no pod of its owner running before the timeout";
    li.append(el("div", "outcome", `${wait}; cordoned ${(m.cordonedMs / 1000).toFixed(1)} s`));
    const warnings = truth.warnings;
    if (!m.uncordoned) warnings.push(`⚠ ${e.fromNode} was left cordoned: ${m.uncordonError}`);
    if (warnings.length) li.classList.add("alert");
    for (const w of warnings) li.append(el("div", "warning", w));
  } else {
    li.append(el("div", "outcome", `towards ${e.toNode}`));
  }
  if (fresh) setTimeout(() => li.classList.remove("fresh"), 5000);
  return li;
}

function showLatestMove() {
  const box = $("latest-move");
  if (!state.moves.length) { box.hidden = true; return; }
  box.hidden = false;
  box.replaceChildren(moveItem(state.moves[0], false));
}

function addMove(m, fresh) {
  const key = moveKey(m);
  if (state.seen.has(key)) return false;
  state.seen.add(key);
  state.moves.unshift(m);
  if (state.moves.length > HISTORY_SHOWN) state.moves.length = HISTORY_SHOWN;
  const list = $("history");
  list.prepend(moveItem(m, fresh));
  while (list.children.length > HISTORY_SHOWN) list.lastElementChild.remove();
  $("history-empty").hidden = true;
  $("move-count").textContent = `(${state.moves.length})`;
  showLatestMove();
  return true;
}

// A move judged at a later pass: its record replaces the one shown. False when it is not shown.
function updateMove(m) {
  const key = moveKey(m);
  const i = state.moves.findIndex((x) => moveKey(x) === key);
  if (i < 0) return false;
  state.moves[i] = m;
  const old = [...$("history").children].find((li) => li.dataset.key === key);
  if (old) old.replaceWith(moveItem(m, false));
  showLatestMove();
  return true;
}

async function loadMoves() {
  try {
    const records = await getJSON("/api/moves");
    for (const m of records) addMove(m, false);  // oldest first in, newest ends on top
  } catch {
    try {
      for (const e of await getJSON("/api/events")) addMove(e, false);
    } catch { /* the stream fills it in */ }
  }
}

function cardOf(node) {
  return document.querySelector(`.node[data-node="${CSS.escape(node)}"]`);
}

// A move flies its pod from the source towards the chosen target; once judged, its replacement
// flies from the source to where it really runs, marked when that is not the target.
function animateMove(m) {
  const e = moveEvent(m);
  const judged = Boolean(m.replacement);
  const dest = judged ? m.replacement.node : e.toNode;
  const elsewhere = judged && dest !== e.toNode;
  if (!judged) state.leaving.set(`${e.fromNode}/${e.pod}`, Date.now());
  renderNodes();
  const from = cardOf(e.fromNode), to = cardOf(dest);
  if (!from || !to) return;
  from.classList.add("source");
  to.classList.add(elsewhere ? "elsewhere" : "target");
  const a = from.getBoundingClientRect(), b = to.getBoundingClientRect();
  const label = judged ? `${m.replacement.pod} → ${dest}` + (elsewhere ? ` (target ${e.toNode})` : "") : `${e.pod} → ${dest}?`;
  const flight = el("div", "flight", label);
  if (elsewhere || m.effect === "madeWorse") flight.classList.add("elsewhere");
  $("flights").append(flight);
  const done = () => { flight.remove(); from.classList.remove("source"); to.classList.remove("target", "elsewhere"); };
  if (flight.animate) {
    const anim = flight.animate([{ transform: `translate(${a.left + 12}px, ${a.top + 28}px)` },
                                 { transform: `translate(${b.left + 12}px, ${b.top + 28}px)` }],
      { duration: state.animationMs, easing: "ease-in-out", fill: "forwards" });
    anim.onfinish = done;
  } else {
    setTimeout(done, state.animationMs);
  }
}

// ---- fetching ------------------------------------------------------------------------------

let reportBusy = false, reportAgain = false;
async function fetchReport() {
  if (reportBusy) { reportAgain = true; return; }
  reportBusy = true;
  try {
    const r = await getJSON("/api/report");
    if (r) {
      state.report = r;
      $("nodes-error").hidden = true;
      renderNodes();
      renderStatus();
      if (r.nodes.length > SMALL_CLUSTER || state.pods === null) refreshPods();
    }
  } catch (err) {
    $("nodes-error").textContent = `Cannot read the latest pass: ${err.message}`;
    $("nodes-error").hidden = false;
  } finally {
    reportBusy = false;
    if (reportAgain) { reportAgain = false; fetchReport(); }
  }
}

// The service's shared view of the pods (one watch, whatever the number of pages): names per
// node for a small cluster, counts for a large one, whose pods are shown a node at a time.
function podViewState(v) {
  const err = $("nodes-error");
  if (v.state === "synced") { err.hidden = true; return; }
  err.hidden = false;
  err.textContent = v.state === "starting" ? "The service is still listing the pods." :
    `The service's view of the pods is failing (${v.error}); it retries with growing pauses, and the pods shown are the last it knew.`;
}

let podsTimer = null;
async function refreshPods() {
  clearTimeout(podsTimer);
  if (!state.report) return;
  if (state.report.nodes.length > SMALL_CLUSTER) {
    state.pods = null;
    try {
      const v = await getJSON("/api/pod-counts");
      state.podCounts = v.counts;
      podViewState(v);
      renderNodes();
    } catch { /* counts are extra: the nodes stand without them */ }
    return;  // read again after the next pass
  }
  try {
    const v = await getJSON("/api/pod-names");
    podViewState(v);
    state.pods = v.nodes;
    for (const [key, at] of state.leaving) {
      const node = key.slice(0, key.indexOf("/")), pod = key.slice(key.indexOf("/") + 1);
      if (!(state.pods[node] || []).includes(pod) || Date.now() - at > 60000) state.leaving.delete(key);
    }
    renderNodes();
  } catch (err) {
    $("nodes-error").textContent = `Cannot read the pods: ${err.message}`;
    $("nodes-error").hidden = false;
  }
  podsTimer = setTimeout(refreshPods, POD_REFRESH_MS);
}

async function loadTrend() {
  try { state.trend = (await getJSON("/api/trend")).passes; renderChart(); } catch { /* the passes fill it in */ }
}

async function loadAll() {
  await Promise.all([fetchReport(), loadTrend(), loadMoves(),
    getJSON("/api/status").then((s) => { state.status = s; renderStatus(); }).catch(() => {})]);
}

// ---- the live stream -----------------------------------------------------------------------

function setConnection(live) {
  state.streamLive = live;
  const c = $("connection");
  c.className = `state ${live ? "live" : "reconnecting"}`;
  c.querySelector(".label").textContent = live ? "live" : "reconnecting…";
  renderStatus();
}

async function probe() {
  try {
    await getJSON("/api/status");
  } catch {
    if (state.unreachableSince === null) state.unreachableSince = Date.now();
    const b = $("unreachable");
    b.hidden = false;
    b.textContent = `The service is not answering (since ${new Date(state.unreachableSince).toLocaleTimeString()}); what you see is what it last said.`;
  }
}

function connectLive() {
  const es = new EventSource("/api/live");
  let wasDown = false;
  es.onopen = () => {
    heard();
    setConnection(true);
    if (wasDown) loadAll();  // catch up with what happened while away
    wasDown = false;
  };
  es.addEventListener("status", (msg) => {
    heard();
    try { state.status = JSON.parse(msg.data); } catch { return; }
    renderStatus();
  });
  es.addEventListener("pass", (msg) => {
    heard();
    let p;
    try { p = JSON.parse(msg.data); } catch { return; }
    const last = state.trend[state.trend.length - 1];
    if (last && p.trend.sequence <= last.sequence) state.trend = [];  // the service started again
    state.trend.push(p.trend);
    if (state.trend.length > 1440) state.trend.shift();
    renderChart();
    fetchReport();
  });
  es.addEventListener("move", (msg) => {
    heard();
    let m;
    try { m = JSON.parse(msg.data); } catch { return; }
    if (addMove(m, true)) {
      const e = m.event;
      announce(`Moved ${e.namespace}/${e.pod} off ${e.fromNode} towards ${e.toNode}; ` +
        (m.replacement ? `its replacement runs on ${m.replacement.node}` : "replacement not seen yet") +
        (m.uncordoned ? "" : `; ${e.fromNode} was left cordoned`));
      animateMove(m);
      setTimeout(refreshPods, state.animationMs + 100);
    }
  });
  es.addEventListener("moveEffect", (msg) => {
    heard();
    let m;
    try { m = JSON.parse(msg.data); } catch { return; }
    if (!updateMove(m) && !addMove(m, true)) return;
    const e = m.event, truth = moveTruth(m);
    announce(`Move of ${e.namespace}/${e.pod} off ${e.fromNode}: ${truth.text}.` +
      (truth.warnings.length ? ` ${truth.warnings.join("; ").replaceAll("⚠ ", "Warning: ")}.` : ""));
    if (m.replacement) {
      animateMove(m);
      setTimeout(refreshPods, state.animationMs + 100);
    }
  });
  es.onerror = () => {
    wasDown = true;
    setConnection(false);
    probe();
    if (es.readyState === EventSource.CLOSED) {
      es.close();
      setTimeout(connectLive, 2000);
    }
  };
}

async function start() {
  try {
    const config = await getJSON("/api/config");
    state.animationMs = Number(config.animationDurationMs) || 2000;
    const name = config.clusterName || "";
    $("title").textContent = name ? `evenkeel · ${name}` : "evenkeel";
    document.title = name ? `${name} · evenkeel` : "evenkeel";
  } catch { /* defaults stand */ }
  $("filter").addEventListener("input", (ev) => { state.filter = ev.target.value.trim(); renderNodes(); });
  $("sort").addEventListener("change", (ev) => { state.sort = ev.target.value; renderNodes(); });
  $("more-nodes").addEventListener("click", () => {
    const total = visibleNodes().length;
    state.cardsShown = state.cardsShown >= total ? CARDS_STEP : state.cardsShown + CARDS_STEP;
    renderNodes();
  });
  $("overview").addEventListener("keydown", overviewKeys);
  $("overview-canvas").addEventListener("click", overviewClick);
  $("overview").addEventListener("focus", () => { $("overview-focus").textContent = describe(overview.nodes[state.selected]); });
  window.addEventListener("resize", () => { renderChart(); if (state.report && state.report.nodes.length > SMALL_CLUSTER) drawOverview(); });
  connectLive();
  await loadAll();
  setInterval(renderStatus, 1000);
  // While the stream is down, keep asking whether the service is there at all.
  setInterval(() => { if (!state.streamLive) probe(); }, 3000);
}

start();
