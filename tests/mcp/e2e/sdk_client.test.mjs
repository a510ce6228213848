// Starts the ombrix-mcp given as the first argument through the official MCP SDK client over
// stdio, and checks what a real MCP client sees.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { gzipSync } from 'node:zlib';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const server = process.argv[2];
if (!server) {
    console.error('usage: node sdk_client.test.mjs PATH-TO-ombrix-mcp');
    process.exit(2);
}

let client;
// A folder of generated logs that the server is restricted to.
const dir = realpathSync(mkdtempSync(join(tmpdir(), 'ombrix-e2e-')));
const log = join(dir, 'app.log');
const older = join(dir, 'older.log');

// A fresh folder inside the allowed one, so that the files of one test leave the others' alone.
let subfolders = 0;
function subfolder() {
    const folder = join(dir, `more-${++subfolders}`);
    mkdirSync(folder);
    return folder;
}

function generatedLines(count, lineAt) {
    return Array.from({ length: count }, (_, i) => lineAt(i + 1) + '\n').join('');
}

before(async () => {
    writeFileSync(log, generatedLines(300, (n) =>
        n % 100 === 0 ? `2025-03-01 ERROR request ${n} failed` : `2025-03-01 INFO request ${n} ok`));
    writeFileSync(older, generatedLines(300, (n) => `2025-03-01 INFO request ${n} ok`));
    client = new Client({ name: 'ombrix-e2e', version: '1.0.0' });
    await client.connect(
        new StdioClientTransport({ command: server, args: ['--allow', dir], stderr: 'pipe' }));
});

after(async () => {
    await client?.close();
    rmSync(dir, { recursive: true, force: true });
});

// The one text item of a successful tool call.
async function answer(name, args) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, result.content?.[0]?.text);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    return result.content[0].text;
}

test('the handshake names the server', () => {
    assert.deepEqual(client.getServerVersion(), { name: 'ombrix', version: '1.0.5' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions(), /^Reads very large log files/);
});

test('lists the seven tools', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(
        tools.map((tool) => tool.name),
        ['summarize_log', 'search_log', 'filter_log', 'read_lines', 'list_logs', 'compare_logs',
            'tail_log'],
    );
    const search = tools.find((tool) => tool.name === 'search_log');
    assert.deepEqual(search.inputSchema.required, ['path', 'pattern']);
    assert.equal(search.inputSchema.properties.regex.default, false);
});

test('an unknown tool is an error result, not a protocol error', async () => {
    const result = await client.callTool({ name: 'no_such_tool', arguments: {} });
    assert.equal(result.isError, true);
    assert.deepEqual(result.content, [{ type: 'text', text: 'unknown tool: no_such_tool' }]);
});

test('search_log finds the matches with context and the true total', async () => {
    assert.equal(
        await answer('search_log', { path: log, pattern: 'error', max_results: 2, context_lines: 1 }),
        `3 matching lines for error in ${log}, showing the first 2:\n\n` +
        '  99: 2025-03-01 INFO request 99 ok\n' +
        '> 100: 2025-03-01 ERROR request 100 failed\n' +
        '  101: 2025-03-01 INFO request 101 ok\n' +
        '  ---\n' +
        '  199: 2025-03-01 INFO request 199 ok\n' +
        '> 200: 2025-03-01 ERROR request 200 failed\n' +
        '  201: 2025-03-01 INFO request 201 ok\n' +
        '\n[1 further matches not shown]\n');
    const invalid = await client.callTool({
        name: 'search_log', arguments: { path: log, pattern: '(', regex: true } });
    assert.equal(invalid.isError, true);
    assert.deepEqual(invalid.content, [{ type: 'text', text: 'invalid RE2 regex: (' }]);
});

test('read_lines shows a numbered window', async () => {
    assert.equal(await answer('read_lines', { path: log, start_line: 99, count: 3 }),
        `${log} lines 99–101 of 300:\n\n` +
        '  99: 2025-03-01 INFO request 99 ok\n' +
        '  100: 2025-03-01 ERROR request 100 failed\n' +
        '  101: 2025-03-01 INFO request 101 ok\n');
});

test('tail_log shows the last lines', async () => {
    assert.equal(await answer('tail_log', { path: log, count: 2 }),
        `Last 2 lines of ${log} (300 total):\n\n` +
        '  299: 2025-03-01 INFO request 299 ok\n' +
        '  300: 2025-03-01 ERROR request 300 failed\n');
    assert.equal(await answer('tail_log', { path: log, count: 1 }),
        `Last 1 line of ${log} (300 total):\n\n` +
        '  300: 2025-03-01 ERROR request 300 failed\n');
});

test('tail_log past the size limit shows the last lines that fit, ending at the last', async () => {
    const wide = join(subfolder(), 'wide.log');
    const dots = '.'.repeat(95);
    writeFileSync(wide, generatedLines(1000, (n) => `${n}${dots}`));
    const text = await answer('tail_log', { path: wide, count: 1000 });
    const numbers = [...text.matchAll(/^ {2}(\d+): /gm)].map((match) => Number(match[1]));
    assert.ok(numbers.length > 300 && numbers.length < 1000, `${numbers.length} lines shown`);
    assert.deepEqual(numbers, numbers.map((_, i) => 1001 - numbers.length + i));
    assert.ok(text.startsWith(
        `Last ${numbers.length} of the 1,000 lines asked of ${wide} (1,000 total):\n\n`), text);
    assert.ok(text.endsWith(`  1000: 1000${dots}\n\n[response size limit reached]\n`));
});

test('a compressed log is refused by every tool that reads one, with the command that unpacks it',
    async () => {
        const folder = subfolder();
        const archive = join(folder, 'app.log.1.gz');
        writeFileSync(archive, gzipSync(generatedLines(50, (n) => `2025-03-01 ERROR failure ${n}`)));
        const refusal = `${archive} is gzip-compressed. The server reads log files directly ` +
            'from disk, which is what makes it fast on very large ones \u2014 but that means it ' +
            'cannot read gzip archives.\n\nDecompress it first, then open the result:\n\n' +
            `    cd "${folder}" && gunzip -k "app.log.1.gz"`;
        const calls = [
            ['summarize_log', { path: archive }],
            ['search_log', { path: archive, pattern: 'ERROR' }],
            ['filter_log', { path: archive, levels: ['error'] }],
            ['read_lines', { path: archive, start_line: 1 }],
            ['tail_log', { path: archive }],
            ['compare_logs', { left_path: log, right_path: archive }],
        ];
        for (const [name, args] of calls) {
            const result = await client.callTool({ name, arguments: args });
            assert.equal(result.isError, true, name);
            assert.deepEqual(result.content, [{ type: 'text', text: refusal }], name);
        }
        // Still listed: opening it gives the refusal.
        assert.match(await answer('list_logs', { directory: folder }), /\/app\.log\.1\.gz\n/);
    });

test('summarize_log counts the levels', async () => {
    const text = await answer('summarize_log', { path: log });
    assert.match(text, /^File: .*app\.log\nLines: 300 /);
    assert.match(text, /\n {2}info {4}297\n {2}error {3}3\n/);
    assert.match(text, /\n {2}3x {2}<n>-<n>-<n> ERROR request <n> failed\n/);
});

test('filter_log lists the errors', async () => {
    assert.equal(await answer('filter_log', { path: log, levels: ['error'] }),
        '3 lines at error:\n\n' +
        '  100: 2025-03-01 ERROR request 100 failed\n' +
        '  200: 2025-03-01 ERROR request 200 failed\n' +
        '  300: 2025-03-01 ERROR request 300 failed\n');
});

test('list_logs and compare_logs', async () => {
    assert.match(await answer('list_logs', { directory: dir }), /^2 files in .*, newest first:\n\n/);
    const text = await answer('compare_logs', { left_path: older, right_path: log });
    assert.match(text, /\n0 added, 0 removed, 3 modified across 3 change region\(s\)\.\n\n/);
    assert.match(text, /\n {2}- 100: 2025-03-01 INFO request 100 ok\n {2}\+ 100: 2025-03-01 ERROR/);
});

test('a path outside the allowed folder is an error result', async () => {
    const result = await client.callTool({ name: 'tail_log', arguments: { path: '/etc/hostname' } });
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /is outside the directories this server is allowed to read$/);
});
