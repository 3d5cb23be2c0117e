// Answers the alert page in headless Chromium for the unattended demo:
// opens the file the dialog handed over (it sends the browser on to the
// page), waits for the e-mail's texts, saves a screenshot, clicks "Stop".
'use strict';
const path = require('node:path');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'suite_dialog', 'browser',
                                       'node_modules', 'playwright-core'));

const PageSize = { width: 453, height: 365 }; // config.ini, Ravelgate.html=453,365,1
// The browser to drive; a test points it elsewhere to see the demo cope
// with one that cannot start.
const Chromium = process.env.RAVELGATE_CHROMIUM || '/usr/bin/chromium';
const StepTimeoutMs = 30000;

async function main() {
  const address = process.argv[2];
  const out = process.env.RAVELGATE_DEMO_OUT;
  const browser = await chromium.launch({
    executablePath: Chromium,
    headless: true,
    args: ['--no-sandbox'],
  });
  try {
    const page = await browser.newPage({ viewport: PageSize });
    // The file's own load may be cut short by the page it sends the browser to.
    await page.goto(address, { timeout: StepTimeoutMs }).catch(() => null);
    await page.waitForURL((u) => u.protocol === 'http:', { timeout: StepTimeoutMs });
    await page.waitForFunction(() => {
      const subject = document.getElementById('subject');
      return subject && subject.textContent.length > 0;
    }, null, { timeout: StepTimeoutMs });
    await page.screenshot({ path: path.join(out, '2-alert-page.png') });
    console.log('subject: ' + await page.textContent('#subject'));
    await page.click('#stop', { timeout: StepTimeoutMs });
    // The answer travels to the dialog before the page is closed.
    await page.waitForTimeout(1000);
  } finally {
    await browser.close();
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(error && error.stack ? error.stack : String(error));
  process.exit(1);
});
