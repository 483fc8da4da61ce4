// Runs in the test windows at the window URL; reports to the test program.
const invoke = (name, args = {}) => window.desktopHost.core.invoke(name, args);
const report = (name, value) => invoke("test_report", { name, value });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function outcome(call) {
  try {
    return { ok: await call };
  } catch (reason) {
    return { rejected: reason };
  }
}

function loadFrame(src) {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.addEventListener("load", () => resolve(frame.contentWindow), { once: true });
    frame.src = src;
    document.body.appendChild(frame);
  });
}

// A frame's scripts run as soon as it has loaded; the limit holds on a busy machine.
const READY_WITHIN_MS = 30000;

async function waitFor(check) {
  const end = Date.now() + READY_WITHIN_MS;
  while (Date.now() < end) {
    if (check()) return true;
    await sleep(50);
  }
  return check();
}

// The player's modern-engine test sets this flag; only its inline script does.
const isModern = (frame) => frame.__vite_is_modern_browser === true;

async function suite() {
  const real = await loadFrame("/real.html");
  await report("real_shell", { modern: await waitFor(() => isModern(real)) });

  // The page's listed loader still runs and, without the flag, brings in the legacy copy's
  // module loader: proof that the page itself loaded and only the altered script stopped.
  const altered = await loadFrame("/altered.html");
  const legacy = await waitFor(() => altered.System !== undefined);
  await report("altered", { modern: isModern(altered), legacy });

  const unlisted = await loadFrame("/unlisted.html");
  const modern = await waitFor(() => isModern(unlisted));
  await report("unlisted", { modern, unlisted: unlisted.__tessaryn_unlisted === true });

  await report("get_monitors", await outcome(invoke("get_monitors")));

  const lookAlikes = {};
  for (const name of ["Get_monitors", "get_monitors ", "get_monitorss"]) {
    lookAlikes[name] = (await outcome(invoke(name))).rejected;
  }
  await report("look_alikes", lookAlikes);

  const forge = await loadFrame("/test/forge.html");
  await waitFor(() => forge.__forge !== undefined);
  await report("frame_forgery", forge.__forge ?? null);

  await invoke("test_wait_remote");
  // Its reply goes to the test program: this page is gone by then.
  invoke("relaunch_windows");
}

const phase = await invoke("test_phase");
if (phase === "suite") {
  await suite();
} else if (phase === "other_window") {
  await report("other_window", await outcome(invoke("get_monitors")));
} else if (phase.startsWith("navigate:")) {
  location.href = phase.slice("navigate:".length);
}
