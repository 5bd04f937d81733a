// Browser callers in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against doorlisten's own page and the demo door. The
// screen is read from window.term (the page's xterm.js Terminal).
//
// ctest passes DOORLISTEN, REGINA, DOORSCRIPT, KAVRO_LIBDIR, CHROMIUM and
// SANITIZER_PRELOAD in the environment, and for the reverse proxy test
// NGINX and CONTRIB.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const env = process.env;
let browser;

before(async () => {
    browser = await puppeteer.launch({
        executablePath: env.CHROMIUM || '/usr/bin/chromium',
        headless: true,
        acceptInsecureCerts: true,   // the nginx test's certificate is made on the spot
        // Root in CI has no sandbox; WebGL comes from the software renderer.
        args: ['--no-sandbox', '--disable-dev-shm-usage', '--enable-unsafe-swiftshader', '--use-angle=swiftshader'],
    });
});

after(async () => {
    await browser?.close();
});

// Waits for cond() to be true, polling, up to ms; the last value on failure.
async function until(cond, ms, what) {
    const end = Date.now() + ms;
    let last;
    for (;;) {
        last = await cond();
        if (last)
            return last;
        if (Date.now() > end)
            throw new Error('timed out waiting for ' + what);
        await new Promise((r) => setTimeout(r, 50));
    }
}

// doorlisten on a free port with the demo door (or another command); the
// port once it prints it, and its standard error as it grows.
async function startserver(args, command) {
    const doorenv = { ...env, LD_LIBRARY_PATH: env.KAVRO_LIBDIR };
    if (env.SANITIZER_PRELOAD) {
        doorenv.LD_PRELOAD = env.SANITIZER_PRELOAD;
        doorenv.ASAN_OPTIONS = 'detect_leaks=0';
    }
    const door = command || [env.REGINA, env.DOORSCRIPT, '{fd}'];
    // A config file names its own port; otherwise any free one.
    const port = args.includes('--config') ? [] : ['--web-port', '0'];
    const p = spawn(env.DOORLISTEN, [...port, ...args, '--', ...door], { env: doorenv });
    const s = { proc: p, out: '', err: '', port: 0, exited: null };
    p.stdout.on('data', (d) => { s.out += d; });
    p.stderr.on('data', (d) => { s.err += d; });
    p.on('exit', (code, sig) => { s.exited = { code, sig }; });
    await until(() => /web callers on .*:(\d+)/.test(s.out) || s.exited, 10000, 'the port');
    assert.equal(s.exited, null, s.err);
    s.port = Number(/web callers on .*:(\d+)/.exec(s.out)[1]);
    s.url = 'http://127.0.0.1:' + s.port + '/';
    return s;
}

async function stopserver(s) {
    if (s.exited === null) {
        s.proc.kill('SIGTERM');
        await until(() => s.exited, 15000, 'doorlisten to stop');
    }
}

// The page's screen as text, row by row, and its status line.
async function screen(page) {
    return page.evaluate(() => {
        const b = window.term.buffer.active;
        const rows = [];
        for (let i = 0; i < window.term.rows; i++)
            rows.push(b.getLine(b.viewportY + i).translateToString(true));
        return rows.join('\n');
    });
}
async function status(page) {
    return page.$eval('#status', (e) => e.textContent);
}
async function waitscreen(page, text, ms = 10000) {
    try {
        await until(async () => (await screen(page)).includes(text), ms, JSON.stringify(text));
    } catch (e) {
        throw new Error(e.message + ' on the screen:\n' + (await screen(page)));
    }
}

// Opens the page; every request it makes is recorded.
async function openpage(url) {
    const page = await browser.newPage();
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(url);
    await page.waitForFunction(() => window.term !== undefined);
    return { page, requests };
}

// A raw HTTP exchange: what the server answers to bytes, up to the end of
// the answer's head (a WebSocket's is all there is), or what came before it
// closed.
function rawhttp(port, request) {
    return new Promise((resolve) => {
        const c = net.connect(port, '127.0.0.1');
        let got = '';
        c.on('data', (d) => {
            got += d.toString('latin1');
            if (got.includes('\r\n\r\n')) {
                c.destroy();
                resolve(got);
            }
        });
        c.on('close', () => resolve(got));
        c.on('error', () => {});
        c.write(request);
    });
}

test('the demo door in the page: box glyphs, arrows and Enter choose, one ESC leaves; a second page is busy; closing the page is USER GONE', async () => {
    const s = await startserver(['-n', '1']);
    try {
        const { page, requests } = await openpage(s.url);
        await waitscreen(page, 'Hello, Guest.');
        const first = await screen(page);
        assert.match(first, /Welcome to the KAVRO demo door/);
        assert.match(first, /╔═+╗/);   // the double frame, code page 437 shown as Unicode
        assert.match(first, /╚═+╝/);
        assert.equal(await status(page), 'Connected');
        assert.deepEqual(await page.evaluate(() => [window.term.cols, window.term.rows]), [80, 25]);
        // Everything the page needs came from doorlisten itself.
        assert.ok(requests.length >= 5, requests.join(' '));
        for (const u of requests)
            assert.ok(u.startsWith(s.url), u);

        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('Enter');
        await waitscreen(page, 'Name:');
        await page.keyboard.type('Bobx');
        await page.keyboard.press('Backspace');
        await page.keyboard.press('Enter');
        await waitscreen(page, 'Hello, Bob.');
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('Enter');
        await waitscreen(page, 'GAMES.ZIP');
        await page.keyboard.press('Escape');   // one ESC leaves the menu
        await waitscreen(page, 'No file chosen.');

        // The one node is taken: a second page reads the busy text.
        const second = await openpage(s.url);
        await waitscreen(second.page, 'All nodes are busy, please call again later.');
        await until(async () => (await status(second.page)).startsWith('Disconnected'), 5000, 'the busy page to close');
        assert.equal(await status(second.page), 'Disconnected: all nodes are busy');
        await second.page.close();

        // Closing the tab is a hang-up: the door reads USER GONE and ends by
        // itself with status 0 (a door that had to be signalled would end
        // with 129, and only after 10 s).
        const closed = Date.now();
        await page.close();
        // (The log line comes when the door has ended: one that did not hear
        // the hang-up would be signalled only after 10 s.)
        await until(() => / web .* hangup/.test(s.err), 5000, 'the door to end: ' + s.err);
        console.log('the door ended ' + (Date.now() - closed) + ' ms after the page was closed');
        // Busy refusals are counted, not logged one line each.
        assert.match(s.err, /^\S+ \S+ 1 callers refused: busy$/m);
    } finally {
        await stopserver(s);
    }
});

// A page of another site, served on loopback by the test itself.
async function othersite() {
    const server = http.createServer((q, r) => r.end('<p>elsewhere</p>'));
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return { server, origin: 'http://127.0.0.1:' + server.address().port };
}

test('a page of a foreign origin is refused with 403; an origin listed in [web] origins is let in', async () => {
    const evil = await othersite(), friend = await othersite();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'doorlisten-web-'));
    const config = path.join(dir, 'doorlisten.toml');
    fs.writeFileSync(config, '[web]\nport = 0\norigins = ["' + friend.origin + '"]\n' +
        '[[door]]\ncode = "hello"\ncommand = ["sh", "-c", "printf hello >&$0; head -c 1 <&$0", "{fd}"]\n');
    const s = await startserver(['--config', config], []);
    try {
        const upgrade = (origin) =>
            'GET / HTTP/1.1\r\nHost: 127.0.0.1:' + s.port + '\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
            'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: ' + origin + '\r\n\r\n';
        assert.match(await rawhttp(s.port, upgrade(evil.origin)), /^HTTP\/1\.1 403 /);
        assert.match(await rawhttp(s.port, upgrade(friend.origin)), /^HTTP\/1\.1 101 /);
        // In the browser: a page of another site opening a WebSocket to
        // doorlisten; the browser sends that page's origin.
        const page = await browser.newPage();
        const tryws = () => page.evaluate((port) => new Promise((resolve) => {
            const ws = new WebSocket('ws://127.0.0.1:' + port + '/');
            ws.onopen = () => { ws.close(); resolve('open'); };
            ws.onclose = (e) => resolve('closed ' + e.code);
            setTimeout(() => resolve('no answer'), 5000);
        }), s.port);
        await page.goto(friend.origin + '/');
        assert.equal(await tryws(), 'open');
        await page.goto(evil.origin + '/');
        assert.equal(await tryws(), 'closed 1006');
        await page.close();
    } finally {
        await stopserver(s);
        evil.server.close();
        friend.server.close();
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('a request of 1 MB and one of a byte a second are cut off while a caller is served', async () => {
    // A door that shows {cols} and {rows}, then echoes each key in brackets.
    const s = await startserver(['-n', '2'], ['sh', '-c',
        'printf "[cols %s rows %s] " "$1" "$2" >&$0; ' +
        'while k=$(head -c 1 <&$0) && [ -n "$k" ]; do printf "<%s>" "$k" >&$0; done',
        '{fd}', '{cols}', '{rows}']);
    try {
        const { page } = await openpage(s.url + '?cols=100&rows=30');
        await waitscreen(page, '[cols 100 rows 30]');

        // 1 MB of head: answered 431 and closed long before it is all sent.
        const big = rawhttp(s.port, 'GET / HTTP/1.1\r\nHost: x\r\nX-Big: ' + 'a'.repeat(1 << 20) + '\r\n\r\n');
        // One byte a second: closed when its time to ask runs out.
        const slow = net.connect(s.port, '127.0.0.1');
        let slowclosed = false;
        slow.on('close', () => { slowclosed = true; });
        slow.on('error', () => {});
        const request = 'GET / HTTP/1.1\r\nHost: x\r\n\r\n';
        let sent = 0;
        const drip = setInterval(() => { if (!slowclosed && sent < request.length) slow.write(request[sent++]); }, 1000);

        // Meanwhile the caller types and the door answers at once, and the
        // page still loads for others.
        for (const k of 'abc') {
            await page.keyboard.type(k);
            await waitscreen(page, '<' + k + '>', 5000);
        }
        const answer = await big;
        assert.ok(answer === '' || /^HTTP\/1\.1 431 /.test(answer), answer.slice(0, 80));
        const again = await rawhttp(s.port, 'GET / HTTP/1.1\r\nHost: x\r\n\r\n');
        assert.match(again, /^HTTP\/1\.1 200 /);

        await until(() => slowclosed, 20000, 'the slow request to be cut off');
        clearInterval(drip);
        assert.ok(sent < request.length, 'cut off before the request was whole');
        await page.keyboard.type('z');
        await waitscreen(page, '<z>', 5000);
        await page.close();
    } finally {
        await stopserver(s);
    }
});

// A free loopback port (taken, then given back for a server to take).
async function freeport() {
    const srv = net.createServer();
    await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
    const port = srv.address().port;
    await new Promise((resolve) => srv.close(resolve));
    return port;
}

test('behind nginx as contrib/nginx-doorlisten.conf has it: https and wss, the caller named by X-Forwarded-For', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'doorlisten-nginx-'));
    const web = await freeport(), tls = await freeport(), plain = await freeport();
    const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
        '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')]);
    assert.equal(made.status, 0, String(made.stderr));
    // The example as a sysop would adapt it: addresses, ports, certificate.
    const site = fs.readFileSync(path.join(env.CONTRIB, 'nginx-doorlisten.conf'), 'utf8')
        .replace(/listen \[::\]:\d+( ssl)?;/g, '')
        .replace('listen 443 ssl;', 'listen 127.0.0.1:' + tls + ' ssl;')
        .replace('listen 80;', 'listen 127.0.0.1:' + plain + ';')
        .replace('/etc/letsencrypt/live/bbs.example.org/fullchain.pem', path.join(dir, 'cert.pem'))
        .replace('/etc/letsencrypt/live/bbs.example.org/privkey.pem', path.join(dir, 'key.pem'))
        .replace('http://127.0.0.1:8080', 'http://127.0.0.1:' + web);
    fs.writeFileSync(path.join(dir, 'site.conf'), site);
    const t = (name) => path.join(dir, name);
    fs.writeFileSync(t('nginx.conf'), 'daemon off;\npid ' + t('nginx.pid') + ';\nerror_log ' + t('error.log') + ';\n' +
        'events {}\nhttp {\naccess_log ' + t('access.log') + ';\nclient_body_temp_path ' + t('b') + ';\n' +
        'proxy_temp_path ' + t('p') + ';\nfastcgi_temp_path ' + t('f') + ';\nuwsgi_temp_path ' + t('u') + ';\n' +
        'scgi_temp_path ' + t('s') + ';\ninclude ' + t('site.conf') + ';\n}\n');
    // doorlisten as the sysop's guide sets it up.
    fs.writeFileSync(t('doorlisten.toml'), '[server]\naddress = "127.0.0.1"\nnodes = 2\n[web]\nport = ' + web + '\n' +
        '[proxy]\ntrusted = ["127.0.0.1"]\n[[door]]\ncode = "demo"\ncommand = ["' + env.REGINA + '", "' +
        env.DOORSCRIPT + '", "{fd}"]\n');
    const s = await startserver(['--config', t('doorlisten.toml')], []);
    const nginx = spawn(env.NGINX, ['-c', t('nginx.conf')], { stdio: 'ignore' });
    let nginxgone = false;
    nginx.on('exit', () => { nginxgone = true; });
    try {
        await until(async () => /^HTTP\/1\.1 301/.test(await rawhttp(plain, 'GET / HTTP/1.1\r\nHost: x\r\n\r\n')) ||
            nginxgone, 10000, 'nginx');
        assert.equal(nginxgone, false, fs.existsSync(t('error.log')) ? fs.readFileSync(t('error.log'), 'utf8') : '');
        const { page } = await openpage('https://127.0.0.1:' + tls + '/');
        await waitscreen(page, 'Hello, Guest.');
        assert.equal(await status(page), 'Connected');
        await page.close();
        // The log names the address nginx saw (no port: the proxy's word), not nginx's own.
        await until(() => / node 1 127\.0\.0\.1 web .* hangup/.test(s.err), 5000, 'the call in the log: ' + s.err);
    } finally {
        nginx.kill('SIGTERM');
        await until(() => nginxgone, 10000, 'nginx to stop');
        await stopserver(s);
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('a browser caller in the door menu, in who, and kicked', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'doorlisten-menu-'));
    const config = path.join(dir, 'doorlisten.toml');
    fs.writeFileSync(config, '[server]\nstate_dir = "state"\nnodes = 4\n[web]\nport = 0\n' +
        '[[door]]\ncode = "first"\nname = "The first door"\ncommand = ["sh", "-c", "printf first >&$0; head -c 1 <&$0", "{fd}"]\n' +
        '[[door]]\ncode = "second"\nname = "The second door"\n' +
        'command = ["sh", "-c", "printf \'second door, %s\' \\"$1\\" >&$0; head -c 1 <&$0", "{fd}", "{user}"]\n');
    const s = await startserver(['--config', config], []);
    try {
        const { page } = await openpage(s.url);
        await waitscreen(page, 'The second door');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await waitscreen(page, 'second door, guest');
        const who = spawnSync(env.DOORLISTEN, ['who', '--state-dir', path.join(dir, 'state')], { encoding: 'utf8' });
        assert.equal(who.status, 0, who.stderr);
        assert.match(who.stdout, /^ +1 +second .* web /m);
        const kick = spawnSync(env.DOORLISTEN, ['kick', '1', '--state-dir', path.join(dir, 'state')], { encoding: 'utf8' });
        assert.equal(kick.status, 0, kick.stderr);
        await waitscreen(page, 'You have been disconnected by the sysop.');
        await until(async () => (await status(page)).startsWith('Disconnected'), 5000, 'the page to be disconnected');
        assert.equal(await status(page), 'Disconnected: disconnected by the sysop');
        await until(() => / web .* kicked/.test(s.err), 5000, 'the kick in the log: ' + s.err);
        await page.close();
    } finally {
        await stopserver(s);
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
