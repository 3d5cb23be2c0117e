// Opens a dialog's page in headless Chromium the way a person would, and
// writes down what it saw for the test that asked for it.
//
// The plan (RAVELGATE_DIALOG_DIR/plan.txt, "key=value" lines) says what to
// do: mode=record only notes the address; mode=drive loads the page, reads
// its texts, probes the server with addresses that lack the token, and
// clicks the button named by answer= (stop, letgo, allow; none clicks
// nothing). The report (report.txt, renamed into place when complete) has
// one "key<TAB>hex of UTF-8" line per observation.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const DriverTimeoutMs = 60000;
const StepTimeoutMs = 20000;

const address = process.argv[2] || '';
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

async function drive(plan) {
  let playwright;
  try {
    playwright = require(path.join(__dirname, 'node_modules', 'playwright-core'));
  } catch (e) {
    throw new Error('playwright-core is not installed here: run scripts/bootstrap');
  }
  const url = new URL(address);
  const port = Number(url.port);
  const token = url.pathname.split('/')[1] || '';
  note('port', port);

  const browser = await playwright.chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
    timeout: StepTimeoutMs,
  });
  try {
    const page = await browser.newPage();
    const dialogs = [];
    const requests = [];
    const errors = [];
    page.on('dialog', (d) => { dialogs.push(`${d.type()}:${d.message()}`); d.dismiss().catch(() => {}); });
    page.on('request', (r) => {
      const u = new URL(r.url());
      // The token is not written down; the test only needs to know it was there.
      const where = u.pathname.startsWith(`/${token}/`) ? `/TOKEN/${u.pathname.slice(token.length + 2)}` : u.pathname;
      requests.push(`${r.method()} ${u.host === url.host ? '' : u.host}${where}`);
    });
    page.on('pageerror', (e) => errors.push(e.message));

    const response = await page.goto(address, { waitUntil: 'load', timeout: StepTimeoutMs });
    note('page.status', response ? response.status() : 0);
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

    const answer = plan.answer || 'none';
    if (answer !== 'none') {
      const [eventResponse] = await Promise.all([
        page.waitForResponse((r) => r.url().includes('/event?'), { timeout: StepTimeoutMs }),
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
    await browser.close().catch(() => {});
  }
}

async function main() {
  if (!dir) {
    process.exit(2);
  }
  const timer = setTimeout(() => { note('error', 'driver timed out'); finish(3); }, DriverTimeoutMs);
  try {
    note('url', address);
    const plan = readPlan();
    note('mode', plan.mode || '');
    if (plan.mode === 'drive')
      await drive(plan);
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
