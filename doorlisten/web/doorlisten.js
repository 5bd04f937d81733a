// The browser caller's terminal: xterm.js at 80x25 (or ?cols=&rows= of the
// page's address), the 16 BBS colours on black, connected to doorlisten by a
// WebSocket on the page's own address. The terminal is window.term.
(function () {
    'use strict';

    // The colours of a PC's text mode.
    const THEME = {
        background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000',
        black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
        blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
        brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
        brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
    };
    const FONT = 'DoorFont';

    // Why the line ended, from the close status the server sent.
    const WHY = {
        1000: 'the call has ended',
        1001: 'the server is going away',
        1002: 'protocol error',
        1006: 'the connection was lost',
        1007: 'bad data',
        1009: 'message too large',
        1013: 'all nodes are busy',
    };

    function size(name, fallback, lo, hi) {
        const v = Number(new URLSearchParams(window.location.search).get(name));
        return Number.isInteger(v) && v >= lo && v <= hi ? v : fallback;
    }

    const cols = size('cols', 80, 20, 1000);
    const rows = size('rows', 25, 5, 1000);
    const statusline = document.getElementById('status');

    function status(text, state) {
        statusline.textContent = text;
        statusline.className = state;
    }

    const term = new Terminal({
        cols: cols,
        rows: rows,
        theme: THEME,
        fontFamily: '"' + FONT + '", monospace',
        fontSize: 16,
        lineHeight: 1,
        letterSpacing: 0,
        customGlyphs: true,      // box lines and blocks drawn to meet, whatever the font
        drawBoldTextInBrightColors: true,
        minimumContrastRatio: 1,
        scrollback: 0,
        cursorBlink: true,
    });
    window.term = term;

    function connect() {
        const scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
        const ws = new WebSocket(scheme + window.location.host + '/?cols=' + cols + '&rows=' + rows);
        ws.binaryType = 'arraybuffer';
        ws.onopen = function () { status('Connected', 'connected'); };
        ws.onmessage = function (e) {
            term.write(typeof e.data === 'string' ? e.data : new Uint8Array(e.data));
        };
        ws.onclose = function (e) {
            const why = e.reason || WHY[e.code] || 'status ' + e.code;
            status('Disconnected: ' + why, 'disconnected');
        };
        term.onData(function (data) {
            if (ws.readyState === WebSocket.OPEN)
                ws.send(data);
        });
        term.onBinary(function (data) {
            if (ws.readyState !== WebSocket.OPEN)
                return;
            const bytes = new Uint8Array(data.length);
            for (let i = 0; i < data.length; i++)
                bytes[i] = data.charCodeAt(i) & 0xff;
            ws.send(bytes);
        });
    }

    function start() {
        term.open(document.getElementById('terminal'));
        // The WebGL renderer draws the box and block glyphs itself; without
        // WebGL the DOM renderer draws them from the font.
        try {
            const gl = new WebglAddon.WebglAddon();
            gl.onContextLoss(function () { gl.dispose(); });
            term.loadAddon(gl);
        } catch (e) {
            console.log('doorlisten: no WebGL, drawing with the font: ' + e);
        }
        term.focus();
        connect();
    }

    status('Connecting', '');
    // The cell size is measured once at open: the font must be there first.
    document.fonts.load('16px "' + FONT + '"').then(start, start);
}());
