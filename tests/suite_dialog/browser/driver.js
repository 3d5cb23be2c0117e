// Opens a dialog's page in headless Chromium the way a person would, and
// writes down what it saw for the test that asked for it.
//
// The component hands the browser a file, never the page's address: the
// driver notes the file's path and mode and the address inside it.
//
// The plan (RAVELGATE_DIALOG_DIR/plan.txt, "key=value" lines) says what to
// do: mode=record only notes the file and the address; mode=drive loads the
// page, reads its texts, probes the server with addresses that lack the
// token, runs the attack named by attack= (attacks.js), and clicks the
// button named by answer= (stop, letgo, allow; none clicks nothing). The
// report (report.txt, renamed into place when complete) has one
// "key<TAB>hex of UTF-8" line per observation.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const attacks = require('./attacks.js');

const DriverTimeoutMs = 60000;
const StepTimeoutMs = 20000;

const given = process.argv[2] || '';
const dir = process.env.RAVELGATE_DIALOG_DIR;
const report = [];

function note(key, value) {
  report.push(`${key}\t${Buffer.from(String(value), 'utf8').toString('hex')}`);
}

function finish(code) {
  const target = path.join(dir, 'report.txt');
  const partial = `${target}.partial`;
  fs.writeFileSync(partial, report.join('\n') + '\n');
  fs.renameSync(partial, target);
  process.exit(code);
}

function readPlan() {
  const plan = {};
  const text = fs.readFileSync(path.join(dir, 'plan.txt'), 'utf8');
  for (const line of text.split(/\r?\n/)) {
    const i = line.indexOf('=');
    if (i > 0) plan[line.slice(0, i)] = line.slice(i + 1);
  }
  return plan;
}

// One request with node's own client, outside the page.
function probe(method, target, port) {
  return new Promise((resolve) => {
    const request = http.request({ host: '127.0.0.1', port, method, path: target, timeout: 5000 }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
    });
    request.on('timeout', () => request.destroy(new Error('timeout')));
    request.on('error', (e) => resolve({ status: 0, body: '', error: e.code || e.message }));
    request.end();
  });
}

function otherToken(token) {
  const last = token[token.length - 1];
  return token.slice(0, -1) + (last === '0' ? '1' : '0');
}

async function drive(plan, launch) {
  let playwright;
  try {
    playwright = require(path.join(__dirname, 'node_modules', 'playwright-core'));
  } catch (e) {
    throw new Error('playwright-core is not installed here: run scripts/bootstrap');
  }
  const url = new URL(launch.address);
  const port = Number(url.port);
  const token = url.pathname.split('/')[1] || '';
  note('port', port);
  const attack = attacks.find(plan.attack || 'none');
  const context = { port, token, launch, note, probe, plan };
  await attack.beforeLoad(context);
  if (plan.hold === '1') {
    fs.writeFileSync(path.join(dir, 'held.txt'), `${port}\n${token}\n`);
    const deadline = Date.now() + StepTimeoutMs;
    while (!fs.existsSync(path.join(dir, 'go.txt')) && Date.now() < deadline)
      await new Promise((r) => setTimeout(r, 50));
  }

  const browser = await playwright.chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
    timeout: StepTimeoutMs,
  });
  try {
    const page = await browser.newPage({ viewport: { width: 453, height: 365 } }); // config.ini's size
    const dialogs = [];
    const requests = [];
    const errors = [];
    page.on('dialog', (d) => { dialogs.push(`${d.type()}:${d.message()}`); d.dismiss().catch(() => {}); });
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.protocol === 'file:') {
        requests.push(`${r.method()} FILE`);
        return;
      }
      // The token is not written down; the test only needs to know it was there.
      const where = u.pathname.startsWith(`/${token}/`) ? `/TOKEN/${u.pathname.slice(token.length + 2)}` : u.pathname;
      requests.push(`${r.method()} ${u.host === url.host ? '' : u.host}${where}`);
    });
    page.on('pageerror', (e) => errors.push(e.message));

    let pageHtml = '';
    page.on('response', async (r) => {
      if (r.url() === launch.address)
        pageHtml = await r.text().catch(() => '');
    });
    // The file sends the browser on to the page; its response is the page's.
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url() === launch.address, { timeout: StepTimeoutMs }),
      // The file's own load may be cut short by the page it sends the browser to.
      page.goto(launch.fileUrl, { timeout: StepTimeoutMs }).catch(() => null),
    ]);
    await page.waitForURL((u) => u.protocol === 'http:', { timeout: StepTimeoutMs });
    await page.waitForLoadState('load', { timeout: StepTimeoutMs });
    note('page.status', response ? response.status() : 0);
    note('page.address', page.url().replace(token, 'TOKEN'));
    if (!pageHtml)
      pageHtml = await response.text().catch(() => '');
    context.page = page;
    context.browser = browser;
    context.session = (/var session = '([0-9a-f]{32})'/.exec(pageHtml) || [])[1] || '';
    const seen = await page.evaluate(() => {
      const out = {};
      for (const id of ['reason', 'subject', 'recipients', 'body', 'question']) {
        const element = document.getElementById(id);
        out[id] = element ? element.textContent : '<missing>';
        out[`${id}.elements`] = element ? element.querySelectorAll('*').length : -1;
      }
      out.title = document.title;
      out.payload = typeof window.__ravelgatePayload === 'undefined' ? 'unset' : String(window.__ravelgatePayload);
      out.images = document.images.length;
      out.links = document.links.length;
      return out;
    });
    for (const [k, v] of Object.entries(seen)) note(`text.${k}`, v);
    if (plan.screenshot)
      await page.screenshot({ path: path.join(dir, plan.screenshot) });
    note('layout', JSON.stringify(await page.evaluate(() => {
      const box = (id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      };
      const out = { width: window.innerWidth, height: window.innerHeight };
      for (const id of ['reason', 'subject', 'recipients', 'body', 'stop', 'letgo', 'allow'])
        out[id] = box(id);
      out.subjectScrolls = document.getElementById('subject').scrollHeight > document.getElementById('subject').clientHeight;
      out.pageScrolls = document.documentElement.scrollHeight > window.innerHeight;
      return out;
    })));

    const wrong = otherToken(token);
    const probes = [
      ['root', 'GET', '/'],
      ['no-token', 'GET', '/bridge.js'],
      ['wrong-token', 'GET', `/${wrong}/`],
      ['short-token', 'GET', `/${token.slice(0, -1)}/`],
      ['upper-token', 'GET', `/${token.toUpperCase()}/`],
      ['no-slash', 'GET', `/${token}`],
      ['wrong-token-invoke', 'POST', `/${wrong}/invoke?name=EmailInformation&method=GetProperty&arg=2002`],
      ['wrong-token-property', 'POST', `/${wrong}/property?name=EmailInformation`],
      ['wrong-token-event', 'POST', `/${wrong}/event?code=1003`],
      ['listing', 'GET', `/${token}/..`],
      ['other-file', 'GET', `/${token}/Ravelgate.html`],
      ['invoke-by-get', 'GET', `/${token}/invoke?name=EmailInformation&method=GetProperty&arg=2002`],
    ];
    for (const [name, method, target] of probes) {
      const result = await probe(method, target, port);
      note(`probe.${name}.status`, result.status);
      note(`probe.${name}.body`, result.body);
    }
    await attack.afterLoad(context);

    const answer = plan.answer || 'none';
    if (answer !== 'none') {
      const [eventResponse] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/bridge/event'), { timeout: StepTimeoutMs }),
        page.click(`#${answer}`, { timeout: StepTimeoutMs }),
      ]);
      note('event.status', eventResponse.status());
      note('after.question', await page.textContent('#question'));
      note('after.disabled', await page.evaluate(() =>
        ['stop', 'letgo', 'allow'].every((id) => document.getElementById(id).disabled)));
    }
    // Anything the payload could have started has had its chance by now.
    await page.waitForTimeout(300);
    note('after.payload', await page.evaluate(() =>
      typeof window.__ravelgatePayload === 'undefined' ? 'unset' : String(window.__ravelgatePayload)));
    note('dialogs', dialogs.join('\n'));
    note('requests', requests.join('\n'));
    note('errors', errors.join('\n'));
  } finally {
    await attack.end(context).catch((e) => note('attack.error', e && e.stack ? e.stack : String(e)));
    await browser.close().catch(() => {});
  }
}

// The file the component handed over, and the address in it.
function readLaunch() {
  const file = given.startsWith('file:') ? decodeURIComponent(new URL(given).pathname) : given;
  const text = fs.readFileSync(file, 'latin1');
  const match = /http-equiv="refresh" content="0; url=([^"]+)"/.exec(text);
  if (!match)
    throw new Error(`no address in the file ${file}`);
  const mode = fs.statSync(file).mode & 0o777;
  return { file, fileUrl: `file://${file}`, address: match[1], mode };
}

async function main() {
  if (!dir) {
    process.exit(2);
  }
  const timer = setTimeout(() => { note('error', 'driver timed out'); finish(3); }, DriverTimeoutMs);
  try {
    note('given', given);
    const launch = readLaunch();
    note('url', launch.address);
    note('file', launch.file);
    note('file.mode', launch.mode.toString(8));
    const plan = readPlan();
    note('mode', plan.mode || '');
    if (plan.mode === 'drive')
      await drive(plan, launch);
    note('done', 'yes');
    clearTimeout(timer);
    finish(0);
  } catch (e) {
    note('error', e && e.stack ? e.stack : String(e));
    clearTimeout(timer);
    finish(1);
  }
}

main();
