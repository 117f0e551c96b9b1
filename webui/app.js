// The evenkeel page: nodes and their pods, refreshed every few seconds; moves live from the
// event stream, each animated from its source node to its target; the history, newest first.
"use strict";

const REFRESH_MS = 3000;
const CHIPS_PER_NODE = 40;     // beyond this a node shows "+N more" until expanded
const HISTORY_SHOWN = 100;

const state = {
  animationMs: 2000,
  nodes: [],
  pods: {},
  expanded: new Set(),
  leaving: new Map(),          // "node/pod" -> time it was seen leaving
  filter: "",
  moves: [],                   // newest first
  seen: new Set(),             // keys of moves already listed
};

const $ = (id) => document.getElementById(id);

async function getJSON(path) {
  const r = await fetch(path, { cache: "no-store" });
  if (!r.ok) throw new Error(`${path}: ${r.status} ${(await r.text()).trim()}`);
  return r.json();
}

function moveKey(e) { return `${e.time}|${e.namespace}|${e.pod}|${e.fromNode}`; }

function localTime(t) {
  const d = new Date(t);
  return isNaN(d) ? t : d.toLocaleString();
}

// ---- nodes -------------------------------------------------------------------------------

function nodeCard(name) {
  const li = document.createElement("li");
  li.className = "node";
  li.dataset.node = name;
  li.tabIndex = 0;
  const h = document.createElement("h3");
  const title = document.createElement("span");
  title.textContent = name;
  const n = document.createElement("span");
  n.className = "n";
  h.append(title, n);
  const pods = document.createElement("ul");
  pods.className = "pods";
  pods.setAttribute("aria-label", `pods on ${name}`);
  li.append(h, pods);
  return li;
}

function renderNodes() {
  const list = $("nodes");
  const filter = state.filter.toLowerCase();
  const existing = new Map([...list.children].map((li) => [li.dataset.node, li]));
  const wanted = [];
  let podTotal = 0;
  for (const name of state.nodes) {
    const pods = state.pods[name] || [];
    podTotal += pods.length;
    const shownPods = filter && !name.toLowerCase().includes(filter) ? pods.filter((p) => p.toLowerCase().includes(filter)) : pods;
    if (filter && !name.toLowerCase().includes(filter) && shownPods.length === 0) continue;
    let li = existing.get(name);
    if (!li) li = nodeCard(name);
    existing.delete(name);
    updateCard(li, name, pods, shownPods);
    wanted.push(li);
  }
  for (const li of existing.values()) li.remove();
  // Reorder only where needed, so focus and scroll position stay put.
  wanted.forEach((li, i) => { if (list.children[i] !== li) list.insertBefore(li, list.children[i] || null); });
  $("summary").textContent = `${state.nodes.length} nodes · ${podTotal} pods`;
}

function updateCard(li, name, allPods, pods) {
  li.querySelector(".n").textContent = `${allPods.length} pod${allPods.length === 1 ? "" : "s"}`;
  li.setAttribute("aria-label", `node ${name}, ${allPods.length} pods`);
  const ul = li.querySelector(".pods");
  const limit = state.expanded.has(name) ? pods.length : Math.min(pods.length, CHIPS_PER_NODE);
  const want = pods.slice(0, limit);
  const have = [...ul.querySelectorAll(".pod")].map((c) => c.textContent);
  if (have.length !== want.length || have.some((p, i) => p !== want[i])) {
    const frag = document.createDocumentFragment();
    for (const p of want) {
      const chip = document.createElement("li");
      chip.className = "pod";
      chip.textContent = p;
      chip.title = p;
      frag.append(chip);
    }
    ul.replaceChildren(frag);
  }
  for (const chip of ul.querySelectorAll(".pod")) {
    const leaving = state.leaving.has(`${name}/${chip.textContent}`);
    chip.classList.toggle("leaving", leaving);
    chip.setAttribute("aria-label", leaving ? `${chip.textContent}, leaving` : chip.textContent);
  }
  let more = li.querySelector(".more");
  const hidden = pods.length - limit;
  if (hidden > 0) {
    if (!more) {
      more = document.createElement("button");
      more.className = "more";
      more.type = "button";
      more.addEventListener("click", () => { state.expanded.add(name); renderNodes(); });
      li.append(more);
    }
    more.textContent = `+${hidden} more`;
  } else if (more) {
    more.remove();
  }
}

async function refresh() {
  try {
    const [nodes, pods] = await Promise.all([getJSON("/api/nodes"), getJSON("/api/pods")]);
    state.nodes = nodes;
    state.pods = pods;
    // A pod stays marked as leaving until the view no longer shows it on its old node.
    for (const [key, at] of state.leaving) {
      const [node, pod] = [key.slice(0, key.indexOf("/")), key.slice(key.indexOf("/") + 1)];
      if (!(pods[node] || []).includes(pod) || Date.now() - at > 60000) state.leaving.delete(key);
    }
    $("nodes-error").hidden = true;
    renderNodes();
  } catch (err) {
    $("nodes-error").textContent = `Cannot read the cluster: ${err.message}`;
    $("nodes-error").hidden = false;
  }
}

// ---- moves -------------------------------------------------------------------------------

function moveItem(e, fresh) {
  const li = document.createElement("li");
  li.className = fresh ? "move fresh" : "move";
  const t = document.createElement("time");
  t.dateTime = e.time;
  t.textContent = localTime(e.time);
  const what = document.createElement("div");
  what.className = "what";
  what.textContent = `${e.namespace}/${e.pod}: ${e.fromNode} → ${e.toNode}`;
  li.append(t, what);
  if (fresh) setTimeout(() => li.classList.remove("fresh"), 5000);
  return li;
}

function addMove(e, fresh) {
  const key = moveKey(e);
  if (state.seen.has(key)) return false;
  state.seen.add(key);
  state.moves.unshift(e);
  const list = $("history");
  list.prepend(moveItem(e, fresh));
  while (list.children.length > HISTORY_SHOWN) list.lastElementChild.remove();
  $("history-empty").hidden = true;
  $("move-count").textContent = `(${state.moves.length})`;
  return true;
}

async function loadHistory() {
  try {
    const events = await getJSON("/api/events");
    for (const e of events) addMove(e, false);  // oldest first in, newest ends on top
  } catch (err) {
    // The stream and the next reconnect fill it in.
  }
}

function cardOf(node) {
  return document.querySelector(`.node[data-node="${CSS.escape(node)}"]`);
}

function animateMove(e) {
  const from = cardOf(e.fromNode);
  const to = cardOf(e.toNode);
  state.leaving.set(`${e.fromNode}/${e.pod}`, Date.now());
  renderNodes();
  if (!from || !to) return;
  from.classList.add("source");
  to.classList.add("target");
  const a = from.getBoundingClientRect();
  const b = to.getBoundingClientRect();
  const flight = document.createElement("div");
  flight.className = "flight";
  flight.textContent = e.pod;
  $("flights").append(flight);
  const start = `translate(${a.left + 12}px, ${a.top + 28}px)`;
  const end = `translate(${b.left + 12}px, ${b.top + 28}px)`;
  const done = () => {
    flight.remove();
    from.classList.remove("source");
    to.classList.remove("target");
  };
  if (flight.animate) {
    const anim = flight.animate([{ transform: start }, { transform: end }],
      { duration: state.animationMs, easing: "ease-in-out", fill: "forwards" });
    anim.onfinish = done;
  } else {
    setTimeout(done, state.animationMs);
  }
}

function setConnection(live) {
  const el = $("connection");
  el.className = `state ${live ? "live" : "reconnecting"}`;
  el.querySelector(".label").textContent = live ? "live" : "reconnecting…";
}

function connectStream() {
  const es = new EventSource("/api/stream");
  // The server sends its headers with the first move, so "open" may come late: a stream that
  // has not failed counts as live; errors switch to reconnecting until the next open or event.
  setConnection(true);
  es.onopen = () => setConnection(true);
  es.onmessage = (msg) => {
    setConnection(true);
    let e;
    try { e = JSON.parse(msg.data); } catch { return; }
    if (addMove(e, true)) animateMove(e);
    setTimeout(refresh, state.animationMs + 100);
  };
  es.onerror = () => {
    setConnection(false);
    if (es.readyState === EventSource.CLOSED) {
      setTimeout(connectStream, 2000);
    }
  };
  // While reconnecting, probe the service; once it answers, reload history and resume.
  const probe = setInterval(async () => {
    if ($("connection").classList.contains("live")) return;
    try {
      await getJSON("/api/config");
      await loadHistory();
      setConnection(true);
      if (es.readyState === EventSource.CLOSED) { clearInterval(probe); }
    } catch { /* still down */ }
  }, 2000);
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
  await Promise.all([refresh(), loadHistory()]);
  connectStream();
  setInterval(refresh, REFRESH_MS);
}

start();
