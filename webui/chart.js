// The trend of the passes in two charts, each with its own axis: the CPU spread in percent
// points, and the counts of overloaded and underloaded nodes. A pass that got no figures (the
// metrics or the cluster API failed) is a gap, never a zero. Reads `state.trend` (app.js).
"use strict";

const SVG_NS = "http://www.w3.org/2000/svg";
const CHART_PASSES = 240;
const FAILED_OUTCOMES = new Set(["noMetrics", "apiError"]);

function passFailed(p) { return FAILED_OUTCOMES.has(p.outcome); }

// One chart: its axis ticks, and each series drawn as lines broken at the failed passes.
function drawSeries(svg, pts, { height, max, ticks, unit, series, marks }) {
  const w = Math.max(200, svg.clientWidth || 600), top = 8, bottom = 16, left = 34;
  svg.setAttribute("viewBox", `0 0 ${w} ${height}`);
  const parts = [];
  const add = (tag, cls, attrs, text) => {
    const e = document.createElementNS(SVG_NS, tag);
    if (cls) e.setAttribute("class", cls);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    parts.push(e);
    return e;
  };
  const y = (v) => top + (height - top - bottom) * (1 - v / max);
  const x = (i) => (pts.length < 2 ? (left + w) / 2 : left + (i / (pts.length - 1)) * (w - left - 10));
  for (const v of ticks) {
    add("line", "grid", { x1: left, x2: w - 10, y1: y(v), y2: y(v) });
    add("text", "", { x: left - 4, y: y(v) + 3, "text-anchor": "end" }, `${v}${unit}`);
  }
  if (marks) {
    pts.forEach((p, i) => {
      if (p.moved) add("line", "moved", { x1: x(i), x2: x(i), y1: height - bottom, y2: top });
      if (passFailed(p)) add("rect", "failed", { x: x(i) - 2, y: top, width: 4, height: height - top - bottom });
    });
  }
  for (const [cls, value] of series) {
    let run = [];
    const flush = () => {
      if (run.length === 1) add("circle", cls, { cx: run[0][0], cy: run[0][1], r: 1.5 });
      else if (run.length > 1) add("polyline", cls, { points: run.map((p) => p.join(",")).join(" ") });
      run = [];
    };
    pts.forEach((p, i) => { if (passFailed(p)) flush(); else run.push([x(i), y(value(p))]); });
    flush();
  }
  if (pts.length) {
    add("text", "", { x: left, y: height - 3 }, localTime(pts[0].time));
    add("text", "", { x: w - 10, y: height - 3, "text-anchor": "end" }, localTime(pts[pts.length - 1].time));
  }
  svg.replaceChildren(...parts);
}

function renderChart() {
  const pts = state.trend.slice(-CHART_PASSES);
  const good = pts.filter((p) => !passFailed(p));
  const maxSpread = Math.max(100, ...good.map((p) => p.spread));
  const maxCount = Math.max(1, ...good.map((p) => Math.max(p.overloaded, p.underloaded)));
  drawSeries($("chart-spread"), pts, { height: 120, max: maxSpread, ticks: [0, 50, 100], unit: "%", marks: true,
    series: [["spread", (p) => p.spread]] });
  drawSeries($("chart-counts"), pts, { height: 80, max: maxCount, ticks: maxCount > 1 ? [0, maxCount] : [0, 1], unit: "",
    marks: true, series: [["over", (p) => p.overloaded], ["under", (p) => p.underloaded]] });
  $("chart-caption").textContent = chartCaption(pts, good);
}

function chartCaption(pts, good) {
  if (!pts.length) return "No passes yet.";
  const moves = pts.filter((p) => p.moved).length, failed = pts.length - good.length;
  const last = pts[pts.length - 1];
  let text = plural(pts.length, "pass", "passes") + ` shown, ${plural(moves, "move", "moves")}`;
  if (failed) text += `, ${failed} failed (gaps: no figures)`;
  if (good.length) {
    text += good.length > 1 ? `; CPU spread ${good[0].spread} → ${good[good.length - 1].spread} points` : `; CPU spread ${good[0].spread} points`;
  }
  text += passFailed(last)
    ? "; the latest pass got no figures."
    : `; now ${last.overloaded} overloaded and ${last.underloaded} underloaded.`;
  return text;
}
