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
const SEARCH_LIMIT = 200;      // pods a search brings back; the count of all matches comes with them
const SERVICE_STATE_MS = 2000; // pause between two reads of /api/service-state

const state = {
  animationMs: 2000,
  report: null,                // the latest /api/report
  lastGood: null,              // the latest report with figures, drawn while passes fail
  service: null,               // the latest /api/service-state: the last API call, the cordons held
  search: null,                // a pod search of a large cluster: { query, matched, pods, nodes }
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
  selectedName: null,          // the overview's selected node
  detail: null,                // name of the node shown in detail
  decisionKind: "",            // the outcome of the pass last spoken of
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

// How each skip rule reads after "No pod could move off ...: 12 ...". A rule this table does
// not know yet shows by its key, so every count the report carries is said.
const SKIP_WORDS = {
  systemNamespace: "in kube-system",
  daemonSet: "of a DaemonSet",
  notRunning: "not running",
  hostPath: "with a hostPath volume",
  noTarget: "without a target",
  moveFailed: "whose cordon or delete failed",
  noOwner: "without an owner to replace them (SKIP_UNOWNED_PODS)",
  tooYoung: "too young to move (MIN_POD_AGE)",
  ownerCooldown: "whose owner had a pod moved lately (MOVE_COOLDOWN)",
  terminating: "already terminating",
  noFit: "that fit on no target",
  disruptionBudget: "whose eviction a disruption budget refused",
  // The scope rules: a key is in the report only while its rule is set.
  moveAnnotation: "marked evenkeel.io/move: never",
  namespace: "outside NAMESPACES",
  excludedNamespace: "in EXCLUDE_NAMESPACES",
  podSelector: "not matching POD_SELECTOR",
  priority: "at or above PRIORITY_THRESHOLD",
  localStorage: "with an emptyDir volume (SKIP_LOCAL_STORAGE)",
  persistentVolumeClaim: "with a persistentVolumeClaim (SKIP_PVC)",
};
// Rules that count nodes rather than pods.
const SKIP_NODE_WORDS = {
  nodesUnlisted: "whose pods could not be listed",
  nodeCooldown: "left out while they cool down after a move (MOVE_COOLDOWN)",
  nodeSelector: "not balanced (outside NODE_SELECTOR)",
};

function skipReasons(skipped) {
  return Object.entries(skipped || {})
    .filter(([, n]) => typeof n === "number" && n > 0)
    .sort((a, b) => b[1] - a[1])
    .map(([rule, n]) => rule in SKIP_NODE_WORDS ? `${plural(n, "node", "nodes")} ${SKIP_NODE_WORDS[rule]}`
      : `${n} ${SKIP_WORDS[rule] || rule}`);
}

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
      const why = skipReasons(r.skipped);
      return `No pod could move off the ${plural(c.overloaded, "overloaded node", "overloaded nodes")}: ${why.length ? why.join(", ") : "no pods there"}.`;
    }
    case "dryRun": {
      const w = r.wouldMove;
      if (!w) return "Dry run: nothing was changed.";
      return `Dry run: would move ${w.namespace}/${w.pod} off ${w.fromNode} to ${w.toNode}` +
        (r.podChoice === "effective" ? " (the pod whose move evens the spread most)" : "") +
        "; DRY_RUN is on, so nothing was cordoned or deleted.";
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
  return `The pass ended: ${r.outcome}.`;
}

function passEnd(r) { return Date.parse(r.start) + r.durationMs; }

function renderStatus() {
  const r = state.report || (state.status && state.status.lastPass);
  const s = state.status;
  const now = Date.now();
  const text = decisionText(r);
  $("status-pass").querySelector(".decision").textContent = text;
  $("status-pass").querySelector(".age").textContent = r ? `Last pass ${ago(now - passEnd(r))} ago:` : "";
  const kind = r ? r.outcome : "";
  if (kind !== state.decisionKind) {
    // Spoken when the kind of decision changes, not when only a count does, nor for the one
    // found on loading the page (read with the rest of it); a move is spoken by its own event.
    if (state.decisionKind !== "" && kind !== "moved") announce(text);
    state.decisionKind = kind;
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

  renderApiState(r, now);
}

// The cluster API's state from the service's latest call of any kind (a move's polls included),
// the latest pass's outcome where it says more; the tooltip always tells the current state.
function renderApiState(r, now) {
  const api = $("api-state"), label = api.querySelector(".label");
  const call = state.service && state.service.clusterApi;
  const set = (cls, text, title) => { api.className = `state ${cls}`; label.textContent = text; api.title = title; };
  if (call && !call.answered) {
    const since = call.lastAnsweredAt ? `; it last answered ${ago(now - Date.parse(call.lastAnsweredAt))} ago` : "";
    set("failing", "failing", `The service's latest call (${call.call}, ${ago(now - Date.parse(call.at))} ago) failed: ${call.error}${since}`);
  } else if (r && r.outcome === "noMetrics") {
    set("failing", "no metrics", `The latest pass got no usage figures: ${r.error || "the metrics API lists no node"}`);
  } else if (!call && r && r.outcome === "apiError") {
    set("failing", "failing", `The latest pass failed: ${r.error}`);
  } else if (call || r) {
    const partly = r && r.skipped && r.skipped.nodesUnlisted;
    set("ok", partly ? "partly failing" : "answering", call
      ? `The service's latest call (${call.call}, ${ago(now - Date.parse(call.at))} ago) was answered` +
        (partly ? `; at the latest pass the pods of ${plural(r.skipped.nodesUnlisted, "node", "nodes")} could not be listed` : "")
      : "The latest pass's calls were answered");
  } else {
    set("unknown", "no pass yet", "No call to the cluster's API has ended yet");
  }
}

// ---- nodes ---------------------------------------------------------------------------------

const CLASS_TEXT = { over: "overloaded", under: "underloaded", neither: "in range" };

function nodeClassText(n) { return n.notBalanced ? "not balanced" : n.hasMetrics ? CLASS_TEXT[n.class] : "no metrics"; }

// The report whose nodes are drawn: the latest, or while passes fail without figures the last
// one that had them (dimmed, with its age).
function drawnReport() {
  const r = state.report;
  if (r && !r.nodes.length && FAILED_OUTCOMES.has(r.outcome) && state.lastGood) return state.lastGood;
  return r;
}
function drawnIsOld() { return Boolean(state.report && drawnReport() !== state.report); }

// Whether a node answers the filter: by its name, or by a pod on it (the pods the page holds
// on a small cluster, the service's search on a large one).
function nodeMatches(n) {
  const f = state.filter.toLowerCase();
  if (!f || n.name.toLowerCase().includes(f)) return true;
  if (state.pods) return (state.pods[n.name] || []).some((p) => p.toLowerCase().includes(f));
  return Boolean(state.search && state.search.query === state.filter && state.search.nodes.has(n.name));
}

function sortedNodes(nodes) {
  const key = state.sort;
  const val = (n) => (key === "memory" ? n.memory.percent : n.cpu.percent);
  return key === "name" ? nodes : [...nodes].sort((a, b) => (val(b) ?? -1) - (val(a) ?? -1) || (a.name < b.name ? -1 : 1));
}

function visibleNodes() {
  const r = drawnReport();
  return sortedNodes((r ? r.nodes : []).filter(nodeMatches));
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
  // A meter keeps its name in the accessibility tree, where a plain element's label is dropped.
  track.setAttribute("role", "meter");
  track.setAttribute("aria-valuemin", "0");
  track.setAttribute("aria-valuemax", "100");
  track.setAttribute("aria-valuenow", String(Math.max(0, Math.min(100, amount.percent ?? 0))));
  track.setAttribute("aria-label", `${label} ${percent(amount.percent)}; underload threshold ${low}%, overload threshold ${high}%`);
  return row;
}

function loadBars(n) {
  const t = drawnReport().thresholds;
  return [bar("cpu", "CPU", n.cpu, t.cpuUnder, t.cpuOver, n.class),
          bar("memory", "memory", n.memory, t.memoryUnder, t.memoryOver)];
}

function tags(n) {
  const box = el("div", "tags");
  box.append(el("span", `tag ${n.hasMetrics ? n.class : "nometrics"}`, nodeClassText(n)));
  if (n.cordoned) box.append(el("span", "tag cordoned", "cordoned"));
  // Smoothing and hysteresis (opt-in): the reading beside the smoothed figure, a class on its way.
  if (n.rawCpu) box.append(el("span", "tag raw", `reading ${percent(n.rawCpu.percent)} CPU`));
  if (n.onItsWay) box.append(el("span", "tag onitsway", n.onItsWay.text));
  if (n.taint) box.append(el("span", "tag tainted", `tainted (${n.taint})`));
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
  const open = el("button", "open", "history and pods");
  open.type = "button";
  open.addEventListener("click", () => openDetail(name));
  // Each card is a tab stop that reads as its summary; its buttons follow it.
  li.tabIndex = 0;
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
  li.setAttribute("aria-label", `node ${n.name}: CPU ${percent(n.cpu.percent)}, memory ${percent(n.memory.percent)}, ${nodeClassText(n)}${n.cordoned ? ", cordoned" : ""}` +
    (n.onItsWay ? `, ${n.onItsWay.text}` : "") + (n.taint ? `, tainted (${n.taint})` : ""));
  li.querySelector(".body").replaceChildren(tags(n), ...loadBars(n));
  const ul = li.querySelector(".pods");
  const more = li.querySelector(".more");
  li.querySelector(".open").setAttribute("aria-label", `history and pods of ${n.name}`);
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

// Up to three names, then how many more.
function someNames(names) {
  return names.length <= 3 ? names.join(", ") : `${names.slice(0, 3).join(", ")} and ${names.length - 3} more`;
}

// Cordoned nodes: those the drawn list shows cordoned and those the service holds cordoned now.
function cordonedNames(r) {
  const names = new Set(r.nodes.filter((n) => n.cordoned).map((n) => n.name));
  for (const n of (state.service && state.service.cordonsHeld) || []) names.add(n);
  return [...names].sort();
}

function renderSummary(r) {
  const all = r.nodes;
  const podTotal = state.pods ? Object.values(state.pods).reduce((a, l) => a + l.length, 0)
    : state.podCounts ? Object.values(state.podCounts).reduce((a, n) => a + n, 0) : null;
  const named = (list, word) => list.length ? `${list.length} ${word} (${someNames(list)})` : `0 ${word}`;
  const over = all.filter((n) => n.class === "over").map((n) => n.name);
  const under = all.filter((n) => n.class === "under").length;
  const age = ago(Date.now() - passEnd(r)), old = drawnIsOld() ? `As of ${age} ago: ` : "";
  $("nodes-age").hidden = !old;
  if (old) $("nodes-age").textContent = `The latest pass got no figures; the nodes below are as the pass that ended ${age} ago saw them.`;
  $("summary").textContent = old + plural(all.length, "node", "nodes") + (podTotal !== null ? ` · ${podTotal} pods` : "") +
    ` · ${named(over, "over")} · ${under} under · ${named(cordonedNames(r), "cordoned")}` +
    (r.skipped && r.skipped.nodeSelector ? ` · ${r.skipped.nodeSelector} not balanced (NODE_SELECTOR)` : "");
}

function renderFilterResult(shown, total) {
  const out = $("filter-result");
  if (!state.filter) { out.textContent = ""; return; }
  const s = state.search;
  const large = !state.pods;
  if (large && (!s || s.query !== state.filter)) { out.textContent = `Looking for "${state.filter}"…`; return; }
  if (!shown) { out.textContent = `No node or pod name holds "${state.filter}".`; return; }
  let text = `${plural(shown, "node", "nodes")} of ${total} match "${state.filter}"`;
  if (large && s.matched) {
    text += `; ${plural(s.matched, "pod", "pods")} by name` + (s.matched > s.pods.length ? ` (the first ${s.pods.length} placed)` : "") +
      `: ${s.pods.slice(0, 5).map((p) => `${p.namespace}/${p.name} on ${p.node || "no node"}`).join(", ")}` +
      (s.pods.length > 5 ? ", …" : "");
  }
  out.textContent = text + ".";
}

function renderNodes() {
  const r = drawnReport();
  if (!r) return;
  const all = r.nodes;
  const nodes = visibleNodes();
  const list = $("nodes");
  const old = drawnIsOld();
  list.classList.toggle("old", old);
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

  renderSummary(r);
  renderFilterResult(nodes.length, all.length);
  $("overview-wrap").hidden = all.length <= SMALL_CLUSTER;
  if (all.length > SMALL_CLUSTER) drawOverview();
}

// A pod-name search of a large cluster, asked of the service's pods view once typing pauses.
let searchTimer = null;
function searchPods() {
  clearTimeout(searchTimer);
  const r = drawnReport();
  if (!state.filter || state.pods || !r) return;
  const query = state.filter;
  searchTimer = setTimeout(async () => {
    try {
      const v = await getJSON(`/api/pod-search?q=${encodeURIComponent(query)}&limit=${SEARCH_LIMIT}`);
      if (query !== state.filter) return;
      state.search = { query, matched: v.matched, pods: v.pods, nodes: new Set(v.pods.map((p) => p.node).filter(Boolean)) };
    } catch {
      if (query !== state.filter) return;
      state.search = { query, matched: 0, pods: [], nodes: new Set() };  // names only, as before
    }
    renderNodes();
  }, 250);
}

// A node's CPU % over the last passes: labelled axis (0 and 100 %), the two thresholds, and
// a caption that says the same in words.
function sparkline(history, t) {
  const samples = history.filter((s) => s.cpuPercent !== null);
  if (samples.length < 2) return null;
  const fig = el("figure", "sparkline");
  const w = 300, h = 60, left = 30, top = 4, bottom = 4;
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", `0 0 ${w} ${h}`);
  svg.setAttribute("preserveAspectRatio", "none");
  svg.setAttribute("aria-hidden", "true");
  const y = (v) => top + (h - top - bottom) * (1 - Math.min(100, Math.max(0, v)) / 100);
  const x = (i) => left + (i / Math.max(1, history.length - 1)) * (w - left - 4);
  const add = (tag, cls, attrs, text) => {
    const e = document.createElementNS(SVG_NS, tag);
    e.setAttribute("class", cls);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    svg.append(e);
  };
  add("text", "axis", { x: left - 4, y: top + 7, "text-anchor": "end" }, "100%");
  add("text", "axis", { x: left - 4, y: h - bottom, "text-anchor": "end" }, "0%");
  add("line", "grid", { x1: left, x2: w - 4, y1: y(0), y2: y(0) });
  if (t) {
    add("line", "threshold over", { x1: left, x2: w - 4, y1: y(t.cpuOver), y2: y(t.cpuOver) });
    add("line", "threshold under", { x1: left, x2: w - 4, y1: y(t.cpuUnder), y2: y(t.cpuUnder) });
  }
  add("polyline", "spread", {
    points: history.map((s, i) => (s.cpuPercent === null ? null : `${x(i)},${y(s.cpuPercent)}`)).filter(Boolean).join(" "),
  });
  const caption = el("figcaption", "muted",
    `CPU over the last ${plural(history.length, "pass", "passes")}: from ${samples[0].cpuPercent}% to ${samples[samples.length - 1].cpuPercent}%` +
    (t ? ` (dashed: overload threshold ${t.cpuOver}%, dotted: underload threshold ${t.cpuUnder}%)` : "") + ".");
  fig.append(svg, caption);
  return fig;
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
  const spark = sparkline(d.cpuHistory, (d.load && drawnReport()) ? drawnReport().thresholds : null);
  if (spark) parts.push(spark);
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
    const g = m.placementGuard;
    if (g) {
      li.append(el("div", "outcome", `guarded ${g.nodes.length ? g.nodes.join(", ") : "no node"} (${g.effect}` +
        `${g.notGuarded ? `, ${g.notGuarded} more not guarded` : ""}) for ${(g.heldMs / 1000).toFixed(1)} s; ` +
        (g.boundOn ? `the replacement was bound to ${g.boundOn}` : g.strictTimedOut ? "lifted at the strict timeout, the replacement bound nowhere" : "the replacement was not seen bound")));
    }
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
      if (r.nodes.length && !FAILED_OUTCOMES.has(r.outcome)) state.lastGood = r;
      $("nodes-error").hidden = true;
      renderNodes();
      renderStatus();
      if (drawnReport().nodes.length > SMALL_CLUSTER || state.pods === null) refreshPods();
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
  const drawn = drawnReport();
  if (!drawn) return;
  if (drawn.nodes.length > SMALL_CLUSTER) {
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

// What the service knows between passes: how its latest API call went, which cordons it holds.
async function loadServiceState() {
  try {
    state.service = await getJSON("/api/service-state");
  } catch {
    return;  // an older service, or none: the pass's outcome speaks for the API, the banner for the service
  }
  renderStatus();
  if (drawnReport()) renderSummary(drawnReport());
}

async function loadAll() {
  await Promise.all([fetchReport(), loadTrend(), loadMoves(), loadServiceState(),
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
    loadServiceState();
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
    // The move was spoken when it was made; its verdict is spoken only when it made things worse.
    const e = m.event, truth = moveTruth(m);
    if (m.effect === "madeWorse") {
      announce(`Warning: the move of ${e.namespace}/${e.pod} off ${e.fromNode} made it worse: ${truth.text}.`);
    }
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
  $("filter").addEventListener("input", (ev) => { state.filter = ev.target.value.trim(); renderNodes(); searchPods(); });
  $("sort").addEventListener("change", (ev) => { state.sort = ev.target.value; renderNodes(); });
  $("more-nodes").addEventListener("click", () => {
    const total = visibleNodes().length;
    state.cardsShown = state.cardsShown >= total ? CARDS_STEP : state.cardsShown + CARDS_STEP;
    renderNodes();
  });
  setUpOverview();
  window.addEventListener("resize", () => { renderChart(); if (drawnReport() && drawnReport().nodes.length > SMALL_CLUSTER) drawOverview(); });
  connectLive();
  await loadAll();
  setInterval(renderStatus, 1000);
  setInterval(loadServiceState, SERVICE_STATE_MS);
  // While the stream is down, keep asking whether the service is there at all.
  setInterval(() => { if (!state.streamLive) probe(); }, 3000);
}

start();
