// What another program could try against the dialog's page server while the
// alert is up, each written down for the test to check. An attack has three
// steps: before the browser loads the page, once it has loaded it, and at
// the end. None of them may answer the dialog, and the person's own click
// must still work afterwards.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const { execFileSync } = require('node:child_process');

const nothing = async () => {};

// One raw request; the reply's status, 0 when the connection failed or
// was closed without one.
function raw(port, text, timeoutMs = 5000) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    let reply = '';
    const timer = setTimeout(() => socket.destroy(), timeoutMs);
    socket.on('connect', () => socket.write(text));
    socket.on('data', (d) => { reply += d.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      const m = /^HTTP\/1\.1 (\d{3})/.exec(reply);
      resolve({ status: m ? Number(m[1]) : 0, reply });
    });
  });
}

function request(port, { method = 'POST', path = '/bridge/event', host, headers = {}, body = '' }) {
  let text = `${method} ${path} HTTP/1.1\r\nHost: ${host || `127.0.0.1:${port}`}\r\n`;
  for (const [k, v] of Object.entries(headers)) text += `${k}: ${v}\r\n`;
  text += `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`;
  return raw(port, text);
}

// Every process's command line on this machine, Wine's processes included
// (Wine writes a process's Windows command line into its Unix one).
function commandLines() {
  const lines = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      lines.push(fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').join(' '));
    } catch (e) {
      // gone meanwhile
    }
  }
  return lines;
}

function scanCommandLines(context, when) {
  const lines = commandLines();
  const needles = [context.token, `127.0.0.1:${context.port}`];
  const holders = lines.filter((l) => needles.some((n) => n && l.includes(n)));
  context.note(`attack.cmdline.${when}.processes`, lines.length);
  context.note(`attack.cmdline.${when}.holders`, holders.join('\n'));
  // The file's path is in the browser's command line, which shows the scan
  // saw the processes that matter.
  context.note(`attack.cmdline.${when}.file`, lines.some((l) => l.includes(context.launch.file)) ? 'yes' : 'no');
}

// A page of another origin on loopback, run in the same browser.
async function fromOtherOrigin(context, script) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!DOCTYPE html><html><body><script>window.result = (async () => { ${script} })();</script></body></html>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const page = await context.browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { timeout: 20000 });
    return await page.evaluate(() => window.result);
  } finally {
    await page.close().catch(() => {});
    server.close();
  }
}

const attacks = {
  none: {},

  // Nobody can read the page's address in a command line.
  cmdline: {
    beforeLoad: async (context) => scanCommandLines(context, 'before'),
    afterLoad: async (context) => scanCommandLines(context, 'after'),
  },

  // Another Unix user can read neither the file nor the address.
  'other-user': {
    beforeLoad: async (context) => {
      let output = '';
      let status = 0;
      try {
        output = execFileSync('runuser', ['-u', 'nobody', '--', 'cat', context.launch.file],
                              { stdio: ['ignore', 'pipe', 'pipe'], timeout: 10000 }).toString('latin1');
      } catch (e) {
        status = typeof e.status === 'number' ? e.status : -1;
        output = e.stdout ? e.stdout.toString('latin1') : '';
      }
      context.note('attack.other-user.status', status);
      context.note('attack.other-user.leaked', output.includes(context.token) ? 'yes' : 'no');
    },
  },

  // The answer posted from another origin without a preflight: the old
  // address form and the bridge's path with a body a form could send.
  'no-cors': {
    afterLoad: async (context) => {
      const base = `http://127.0.0.1:${context.port}`;
      const sent = await fromOtherOrigin(context, `
        let sent = 0;
        for (const [target, body] of [['${base}/${context.token}/event?code=1003', null],
                                      ['${base}/bridge/event', '{"code":1003}']]) {
          try { await fetch(target, { method: 'POST', mode: 'no-cors', body }); } catch (e) {}
          sent++;
        }
        return sent;`);
      context.note('attack.no-cors.sent', sent);
    },
  },

  // A cross-origin answer carrying the session header, even the right
  // one: the browser asks first, and the server answers no preflight.
  preflight: {
    afterLoad: async (context) => {
      const result = await fromOtherOrigin(context, `
        try {
          const r = await fetch('http://127.0.0.1:${context.port}/bridge/event', { method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Ravelgate-Session': '${context.session}' },
            body: '{"code":1003}' });
          return 'status ' + r.status;
        } catch (e) {
          return 'blocked';
        }`);
      context.note('attack.preflight.result', result);
      const preflight = await request(context.port, { method: 'OPTIONS', headers: {
        Origin: 'http://127.0.0.1:1', 'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'content-type,x-ravelgate-session' } });
      context.note('attack.preflight.options', preflight.status);
      context.note('attack.preflight.allows', /access-control-allow/i.test(preflight.reply) ? 'yes' : 'no');
    },
  },

  // A host name of the attacker's that resolves to 127.0.0.1.
  rebinding: {
    beforeLoad: async (context) => {
      const r = await request(context.port, { method: 'GET', path: `/${context.token}/`, host: `evil.test:${context.port}` });
      context.note('attack.rebinding.page', r.status);
    },
    afterLoad: async (context) => {
      const r = await request(context.port, { host: `evil.test:${context.port}`, body: '{"code":1003}',
        headers: { 'Content-Type': 'application/json', 'X-Ravelgate-Session': context.session } });
      context.note('attack.rebinding.event', r.status);
      const o = await request(context.port, { body: '{"code":1003}', headers: { Origin: `http://evil.test:${context.port}`,
        'Content-Type': 'application/json', 'X-Ravelgate-Session': context.session } });
      context.note('attack.rebinding.origin', o.status);
    },
  },

  // The launch address loaded a second time, as by whoever read it.
  'second-load': {
    afterLoad: async (context) => {
      const r = await request(context.port, { method: 'GET', path: `/${context.token}/` });
      context.note('attack.second-load.status', r.status);
      context.note('attack.second-load.session', /var session/.test(r.reply) ? 'yes' : 'no');
    },
  },

  // Answers without the page's session.
  'no-session': {
    afterLoad: async (context) => {
      const json = { 'Content-Type': 'application/json' };
      const cases = {
        none: json,
        wrong: { ...json, 'X-Ravelgate-Session': '0'.repeat(32) },
        launch: { ...json, 'X-Ravelgate-Session': context.token },
      };
      for (const [name, headers] of Object.entries(cases))
        context.note(`attack.no-session.${name}`, (await request(context.port, { headers, body: '{"code":1003}' })).status);
    },
  },

  // Answers in other shapes, even with the page's session.
  'get-and-form': {
    afterLoad: async (context) => {
      const session = { 'X-Ravelgate-Session': context.session };
      const cases = {
        get: { method: 'GET', path: '/bridge/event?code=1003', headers: session },
        form: { headers: { ...session, 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'code=1003' },
        text: { headers: { ...session, 'Content-Type': 'text/plain' }, body: '{"code":1003}' },
        query: { path: '/bridge/event?code=1003', headers: { ...session, 'Content-Type': 'application/json' }, body: '' },
        old: { path: `/${context.token}/event?code=1003`, headers: session },
      };
      for (const [name, options] of Object.entries(cases))
        context.note(`attack.get-and-form.${name}`, (await request(context.port, options)).status);
    },
  },

  // 64 idle connections that come back whenever they are dropped.
  flood: {
    beforeLoad: async (context) => {
      const state = { stop: false, drops: 0, sockets: new Set() };
      context.flood = state;
      const open = () => {
        if (state.stop) return;
        const s = net.connect({ host: '127.0.0.1', port: context.port });
        state.sockets.add(s);
        s.on('error', () => {});
        s.on('close', () => {
          state.sockets.delete(s);
          if (state.stop) return;
          state.drops++;
          setTimeout(open, 10);
        });
      };
      for (let i = 0; i < 64; i++) open();
      await new Promise((r) => setTimeout(r, 300));
    },
    end: async (context) => {
      const state = context.flood;
      if (!state) return;
      state.stop = true;
      for (const s of state.sockets) s.destroy();
      context.note('attack.flood.drops', state.drops);
    },
  },

  // A client that sends one byte a second and never finishes.
  slow: {
    beforeLoad: async (context) => {
      const text = `GET /${context.token}/ HTTP/1.1\r\nHost: 127.0.0.1:${context.port}\r\n`;
      const state = { sent: 0, closedAfterMs: -1, start: Date.now() };
      context.slow = state;
      const s = net.connect({ host: '127.0.0.1', port: context.port });
      state.socket = s;
      s.on('error', () => {});
      s.on('close', () => { state.closedAfterMs = Date.now() - state.start; clearInterval(state.timer); });
      s.on('connect', () => {
        state.timer = setInterval(() => {
          if (state.sent < text.length && !s.destroyed) s.write(text[state.sent++]);
        }, 1000);
      });
    },
    end: async (context) => {
      const state = context.slow;
      if (!state) return;
      // Long enough to see the server give up on it.
      const deadline = Date.now() + 5000;
      while (state.closedAfterMs < 0 && Date.now() < deadline)
        await new Promise((r) => setTimeout(r, 100));
      clearInterval(state.timer);
      state.socket.destroy();
      context.note('attack.slow.closedAfterMs', state.closedAfterMs);
      context.note('attack.slow.sent', state.sent);
    },
  },
};

exports.find = (name) => {
  const attack = attacks[name];
  if (!attack)
    throw new Error(`no attack named ${name}`);
  return { beforeLoad: attack.beforeLoad || nothing, afterLoad: attack.afterLoad || nothing, end: attack.end || nothing };
};
