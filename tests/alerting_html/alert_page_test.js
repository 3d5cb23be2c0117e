// Runs the alert page's script against a small document model: what it
// reads through EmailInformation, where the texts land, and what each button
// answers. Any use of markup insertion fails the run.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const pagePath = process.argv[2];
const html = fs.readFileSync(pagePath, 'latin1');

class TextNode {
  constructor(data) { this.nodeType = 3; this.data = String(data); }
}

class Element {
  constructor(id, tag) {
    this.id = id;
    this.tagName = tag.toUpperCase();
    this.childNodes = [];
    this.disabled = false;
    this.onclick = null;
    this.focused = false;
  }
  get firstChild() { return this.childNodes.length ? this.childNodes[0] : null; }
  appendChild(node) {
    assert.ok(node instanceof TextNode, `#${this.id}: only text nodes may be inserted`);
    this.childNodes.push(node);
    return node;
  }
  removeChild(node) {
    const i = this.childNodes.indexOf(node);
    assert.ok(i >= 0);
    this.childNodes.splice(i, 1);
    return node;
  }
  set innerHTML(v) { throw new Error(`#${this.id}: innerHTML assigned`); }
  set outerHTML(v) { throw new Error(`#${this.id}: outerHTML assigned`); }
  insertAdjacentHTML() { throw new Error(`#${this.id}: insertAdjacentHTML used`); }
  focus() { this.focused = true; }
  click() { return this.onclick ? this.onclick.call(this) : undefined; }
  get text() { return this.childNodes.map((n) => n.data).join(''); }
}

// The elements with an id, as the markup declares them.
function documentFromMarkup() {
  const elements = new Map();
  for (const m of html.matchAll(/<([a-zA-Z]+)\b[^>]*\sid="([^"]+)"/g)) {
    assert.ok(!elements.has(m[2]), `id ${m[2]} declared twice`);
    elements.set(m[2], new Element(m[2], m[1]));
  }
  return {
    elements,
    title: 'Ravelgate',
    getElementById(id) { return elements.has(id) ? elements.get(id) : null; },
    createTextNode(data) { return new TextNode(data); },
    write() { throw new Error('document.write used'); },
    writeln() { throw new Error('document.writeln used'); },
  };
}

function pageScript() {
  const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 1, 'one inline script');
  return scripts[0];
}

// The component side: window.external with GetProperty and RaiseEvent.
function runPage(texts, options = {}) {
  const document = documentFromMarkup();
  const asked = [];
  const events = [];
  const info = {
    GetProperty(n) {
      asked.push(n);
      if (options.throwingInfo) throw new Error('object gone');
      return Object.prototype.hasOwnProperty.call(texts, n) ? texts[n] : null;
    },
  };
  const external = {
    GetProperty(name) {
      if (options.noEmailInformation) throw new Error('no such property');
      return name === 'EmailInformation' ? info : null;
    },
    RaiseEvent(code) {
      if (options.throwingRaise) throw new Error('dialog gone');
      events.push(code);
    },
  };
  const window = { external, document };
  const context = vm.createContext({ window, document, String, Array });
  vm.runInContext(pageScript(), context, { filename: pagePath });
  return { document, asked, events };
}

const hostile = '<img src=x onerror="window.external.RaiseEvent(1003)">&amp;';
const texts = {
  2001: 'one@x.example;two@y.example',
  2002: hostile,
  2003: 'Open the attachment\r\n<script>alert(1)</script>',
  2004: 'Too many recipients: 25',
};

const cases = [];
function test(name, fn) { cases.push({ name, fn }); }

test('the markup carries the Mark of the Web before any script', () => {
  const motw = html.indexOf('<!-- saved from url=(0014)about:internet -->');
  assert.ok(motw >= 0 && motw < html.indexOf('<script'));
});

test('reads the four texts through EmailInformation and shows them as text', () => {
  const { document, asked, events } = runPage(texts);
  assert.deepEqual([...asked].sort(), [2001, 2002, 2003, 2004]);
  assert.equal(document.getElementById('reason').text, texts[2004]);
  assert.equal(document.getElementById('subject').text, hostile);
  assert.equal(document.getElementById('body').text, texts[2003]);
  assert.equal(document.getElementById('recipients').text, 'one@x.example; two@y.example');
  assert.equal(document.title, texts[2004]);
  assert.deepEqual(events, [], 'no answer before a click');
  assert.ok(document.getElementById('stop').focused, 'stopping is the default');
});

const buttons = [
  { id: 'stop', code: 1001 },
  { id: 'letgo', code: 1002 },
  { id: 'allow', code: 1003 },
];
for (const b of buttons) {
  test(`button ${b.id} answers ${b.code} once`, () => {
    const { document, events } = runPage(texts);
    document.getElementById(b.id).click();
    assert.deepEqual(events, [b.code]);
    for (const other of buttons) {
      assert.ok(document.getElementById(other.id).disabled, `${other.id} disabled after the answer`);
      document.getElementById(other.id).click();
    }
    assert.deepEqual(events, [b.code], 'later clicks answer nothing');
    assert.match(document.getElementById('question').text, /answer has been given/);
  });
}

test('an answer the component refuses is reported on the page, once', () => {
  const { document, events } = runPage(texts, { throwingRaise: true });
  document.getElementById('letgo').click();
  assert.deepEqual(events, []);
  assert.match(document.getElementById('question').text, /not taken here/);
  for (const b of buttons)
    assert.ok(document.getElementById(b.id).disabled, `${b.id} disabled`);
});

test('only the start of a long body is shown', () => {
  const limit = 4000;
  const cases = [
    { body: 'x'.repeat(limit), shown: 'x'.repeat(limit) },
    { body: 'y'.repeat(limit + 1), shown: 'y'.repeat(limit) + '\n[...]' },
    { body: '<b>'.repeat(2000), shown: '<b>'.repeat(2000).substring(0, limit) + '\n[...]' },
  ];
  for (const c of cases) {
    const { document } = runPage({ ...texts, 2003: c.body });
    assert.equal(document.getElementById('body').text, c.shown, `body of ${c.body.length}`);
  }
});

test('characters that reorder text are shown as marks, not obeyed', () => {
  const cases = [
    { text: 'invoice \u202Efdp.exe', shown: 'invoice [U+202E]fdp.exe' },
    { text: '\u202A\u202B\u202C\u202D', shown: '[U+202A][U+202B][U+202C][U+202D]' },
    { text: 'a\u2066b\u2067c\u2068d\u2069', shown: 'a[U+2066]b[U+2067]c[U+2068]d[U+2069]' },
    { text: '\u200Eleft\u200Fright', shown: '[U+200E]left[U+200F]right' },
    { text: 'plain \u05D0\u05D1 Hebrew and \u0627 Arabic', shown: 'plain \u05D0\u05D1 Hebrew and \u0627 Arabic' },
  ];
  for (const c of cases) {
    const { document } = runPage({ ...texts, 2002: c.text, 2003: c.text, 2001: c.text, 2004: c.text });
    for (const id of ['subject', 'body', 'recipients', 'reason'])
      assert.equal(document.getElementById(id).text, c.shown, `${id}: ${c.shown}`);
  }
});

test('every text of the e-mail is isolated from its surroundings', () => {
  const style = /<style[^>]*>([\s\S]*?)<\/style>/.exec(html)[1];
  const rule = /([^{}]+)\{[^}]*unicode-bidi:\s*isolate[^}]*\}/.exec(style);
  assert.ok(rule, 'no isolating rule');
  for (const id of ['reason', 'subject', 'recipients', 'body'])
    assert.ok(rule[1].includes(`#${id}`), `#${id} is not isolated`);
});

test('missing texts show as empty', () => {
  const { document } = runPage({});
  for (const id of ['reason', 'subject', 'recipients', 'body'])
    assert.equal(document.getElementById(id).text, '', id);
  assert.equal(document.title, 'Ravelgate');
});

test('without EmailInformation the page still answers', () => {
  for (const options of [{ noEmailInformation: true }, { throwingInfo: true }]) {
    const { document, events } = runPage(texts, options);
    assert.equal(document.getElementById('subject').text, '');
    document.getElementById('allow').click();
    assert.deepEqual(events, [1003]);
  }
});

let failed = 0;
for (const c of cases) {
  try {
    c.fn();
    console.log(`ok - ${c.name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${c.name}\n  ${e && e.stack ? e.stack : e}`);
  }
}
process.exit(failed ? 1 : 0);
