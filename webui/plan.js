// The plan of the whole way (/api/plan): in a dry run the page leads with it. Self-contained:
// it reads its own route, writes only into #plan, and sets text, never markup.
"use strict";
(() => {
  const panel = document.getElementById("plan");
  if (!panel || !window.fetch) return;
  const shownRows = 10;
  let shownPass = null;

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function duration(s) {
    if (s < 60) return s + " s";
    const m = Math.floor(s / 60), r = s % 60;
    return r ? m + " min " + r + " s" : m + " min";
  }
  function table(head, rows) {
    const wrap = el("div", undefined, "scroll"), t = el("table"), tr = el("tr");
    for (const h of head) tr.appendChild(el("th", h));
    t.appendChild(el("thead")).appendChild(tr);
    const body = t.appendChild(el("tbody"));
    for (const r of rows) {
      const row = body.appendChild(el("tr"));
      for (const c of r) row.appendChild(el("td", String(c)));
    }
    wrap.appendChild(t);
    return wrap;
  }
  const ends = { "even": "the cluster is even", "no-underloaded": "no node is left to take pods",
                 "no-move": "nothing more can move", "move-limit": "it stops at 100 moves" };

  function render(p) {
    panel.replaceChildren(el("h2", "What it would do"));
    panel.querySelector("h2").id = "plan-heading";
    const moves = p.moves.length;
    panel.appendChild(el("p", moves === 0 ? "No move: " + ends[p.end] + "." :
      moves + (moves === 1 ? " move" : " moves") + " in " + p.passes + (p.passes === 1 ? " pass" : " passes") +
      ", at least " + duration(p.minimumSeconds) + "; " + p.podsRestarted + " pods restarted; spread " +
      p.spreadBefore.toFixed(1) + " → " + p.spreadAfter.toFixed(1) + " points; then " + ends[p.end] + "."));
    panel.appendChild(el("p", "A prediction from pass " + p.fromPass + ", replacements placed as the default scheduler would" +
      (p.dryRun ? "; dry run: nothing is moved." : "."), "muted"));
    if (moves) {
      const rows = p.moves.map(m => [m.pass, m.namespace + "/" + m.pod, m.from, m.to === null ? "nowhere" : m.to,
        m.cpuMilli + "m", m.from + " " + m.fromCPUPercent + "%" + (m.to === null ? "" : ", " + m.to + " " + m.toCPUPercent + "%"),
        m.spreadAfter.toFixed(1)]);
      const head = ["Pass", "Pod", "From", "Lands on", "CPU", "After", "Spread"];
      panel.appendChild(table(head, rows.slice(0, shownRows)));
      if (rows.length > shownRows) {
        const more = el("details");
        const rest = rows.length - shownRows;
        more.appendChild(el("summary", rest + (rest === 1 ? " more move" : " more moves")));
        more.appendChild(table(head, rows.slice(shownRows)));
        panel.appendChild(more);
      }
    }
    for (const s of p.stillOverloaded) {
      panel.appendChild(el("p", s.node + " stays overloaded at " + s.cpuPercent + "%: " + s.reason + ".", "stay"));
    }
  }

  async function refresh() {
    try {
      const r = await fetch("api/plan", { cache: "no-store" });
      if (!r.ok) return;
      const p = await r.json();
      if (!p || !p.ready || !p.dryRun) {
        panel.hidden = true;
        return;
      }
      if (p.fromPass !== shownPass) {
        render(p);
        shownPass = p.fromPass;
      }
      panel.hidden = false;
    } catch (e) {
      // The page's own status shows when the service is unreachable.
    }
  }
  refresh();
  setInterval(refresh, 15000);
})();
