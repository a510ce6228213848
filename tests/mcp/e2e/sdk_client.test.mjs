// Starts the ombrix-mcp given as the first argument through the official MCP SDK client over
// stdio, and checks what a real MCP client sees.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const server = process.argv[2];
if (!server) {
    console.error('usage: node sdk_client.test.mjs PATH-TO-ombrix-mcp');
    process.exit(2);
}

let client;

before(async () => {
    client = new Client({ name: 'ombrix-e2e', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: server, args: [], stderr: 'pipe' }));
});

after(async () => {
    await client?.close();
});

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
