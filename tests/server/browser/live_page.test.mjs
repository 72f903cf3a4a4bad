// The live page of the reference service in Debian's chromium, driven headless by
// playwright-core: it shows a published text, follows new ones without a reload and
// without moving the reader's scroll position, and shows hostile text as text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const SERVICE = process.env.SERVICE_EXECUTABLE;
const CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

let dir, service, base, browser, publisher, viewer, pageUrl;

function startService(database) {
  return new Promise((resolve, reject) => {
    const child = spawn(SERVICE, ["serve", "--listen", "127.0.0.1:0", "--database", database]);
    let output = "";
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const found = output.match(/listening on 127\.0\.0\.1:(\d+)/);
      if (found) resolve({ child, port: Number(found[1]) });
    });
    child.on("exit", (code) => reject(new Error(`service exited with ${code}: ${output}`)));
  });
}

async function publish(text) {
  await publisher.evaluate((message) => window.liveSocket.send(message), text);
}

before(async () => {
  assert.ok(SERVICE, "SERVICE_EXECUTABLE must name the service program");
  dir = mkdtempSync(join(tmpdir(), "zozir-browser-"));
  const database = join(dir, "service.sqlite");
  execFileSync(SERVICE, ["add-user", "reader", "--key-file", join(dir, "key.json"), "--database", database]);
  const started = await startService(database);
  service = started.child;
  base = `http://127.0.0.1:${started.port}`;
  const { key } = JSON.parse(readFileSync(join(dir, "key.json"), "utf8"));
  const login = await fetch(`${base}/api/auth/login-with-key`, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ key }),
  });
  const { token, user } = await login.json();
  pageUrl = user.live_url;

  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_FLAGS });
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  publisher = await context.newPage();
  await publisher.goto(`${base}/`); // the publishing socket opens from the service's own origin
  await publisher.evaluate((address) => new Promise((resolve, reject) => {
    window.liveSocket = new WebSocket(address);
    window.liveSocket.onopen = resolve;
    window.liveSocket.onerror = () => reject(new Error(`cannot open ${address}`));
  }), `ws://127.0.0.1:${started.port}/?token=${encodeURIComponent(token)}`);
  viewer = await context.newPage();
});

after(async () => {
  await browser?.close();
  service?.kill("SIGTERM");
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test("a published text appears and the next one replaces it without a reload", async () => {
  let navigations = 0;
  viewer.on("framenavigated", () => { navigations += 1; });
  await viewer.goto(pageUrl);
  assert.equal(await viewer.textContent("#code"), "");
  await viewer.waitForFunction(() => performance.getEntriesByType("resource").some((r) => r.name.endsWith("/static/live.js")));

  await publish("1 | first version\n");
  await viewer.waitForFunction(() => document.getElementById("code").textContent === "1 | first version\n", null, { timeout: 1000 });
  await viewer.evaluate(() => { window.stillTheSamePage = true; });

  const started = Date.now();
  await publish("1 | second version\n2 | more\n");
  await viewer.waitForFunction(() => document.getElementById("code").textContent.startsWith("1 | second"), null, { timeout: 1000 });
  assert.ok(Date.now() - started < 1000);
  assert.equal(await viewer.evaluate(() => window.stillTheSamePage), true);
  assert.equal(navigations, 1);
  assert.notEqual(await viewer.textContent("#updated"), "never");
});

test("an update keeps the reader's scroll position", async () => {
  const long = (label) => Array.from({ length: 400 }, (_, i) => `${i + 1} | ${label} line ${i + 1}`).join("\n");
  await publish(long("old"));
  await viewer.waitForFunction(() => document.getElementById("code").textContent.includes("old line 400"));
  await viewer.evaluate(() => window.scrollTo(0, 2000));
  const before = await viewer.evaluate(() => window.scrollY);
  assert.ok(before > 1500);
  await publish(long("new"));
  await viewer.waitForFunction(() => document.getElementById("code").textContent.includes("new line 400"));
  assert.equal(await viewer.evaluate(() => window.scrollY), before);
});

test("hostile text shows as text, live and after a reload", async () => {
  const hostile = '</pre><script>window.pwned = 1</script><img src=x onerror="window.pwned = 2">&amp;';
  await publish(hostile);
  await viewer.waitForFunction((text) => document.getElementById("code").textContent === text, hostile);
  assert.equal(await viewer.evaluate(() => window.pwned), undefined);
  await viewer.reload();
  assert.equal(await viewer.textContent("#code"), hostile);
  assert.equal(await viewer.evaluate(() => window.pwned), undefined);
  assert.equal(await viewer.locator("script").count(), 1);
});

test("the account page shows the link and New Link retires the old one", async () => {
  const account = await browser.newPage();
  await account.goto(`${base}/account`);
  assert.equal(await account.isVisible("#live-link"), false);
  await account.setInputFiles("#key-file", join(dir, "key.json"));
  await account.waitForFunction(() => document.getElementById("live-link").value !== "");
  assert.equal(await account.inputValue("#live-link"), pageUrl);

  // A page open on the old link is closed, and the old link finds nothing.
  await viewer.goto(pageUrl);
  await viewer.evaluate(() => { window.pageClosed = false; });
  await account.click("#new-link");
  await account.waitForFunction((old) => document.getElementById("live-link").value !== old, pageUrl);
  const fresh = await account.inputValue("#live-link");
  assert.ok(fresh.startsWith(`${base}/reader/`));
  assert.equal((await fetch(`${pageUrl}/raw`)).status, 404);
  assert.equal((await fetch(`${fresh}/raw`)).status, 200);
  assert.equal((await fetch(`${base}/reader`)).status, 404);
  assert.match(await account.textContent("#status"), /old link no longer works/);
  await account.close();
});
