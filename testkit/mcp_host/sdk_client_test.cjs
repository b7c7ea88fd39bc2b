'use strict';
// Drives the agent server with the official MCP TypeScript SDK over Streamable HTTP: connects
// with the bearer token, lists the 57 tools (each input schema checked against the JSON Schema
// meta-schemas, the whole list against the golden catalogue), calls tools, is still answered
// while 200 clients that never finish their request heads crowd the server, and is turned away
// without the right token.
//
// usage: node sdk_client_test.cjs <corvane-mcp-host> <tool_catalog.json> <.deps/node folder>
//          starts corvane-mcp-host (a stand-in user-interface loop) and checks its answers
//        node sdk_client_test.cjs --connect <port> <tool_catalog.json> <.deps/node folder>
//          connects to a running corvane on 127.0.0.1:<port> with the token in the environment
//          variable CORVANE_MCP_TOKEN (never on the command line) and checks its answers
//        node sdk_client_test.cjs --session <port> <.deps/node folder>
//          connects the same way, writes {"connected": true}, then answers one request per line
//          of standard input with one JSON line until the input ends:
//            {"call": "<tool>", "arguments": {...}}  ->  {"content": [...], "isError": bool}
//            {"list_tools": true}                    ->  {"tools": [...]}
//          a request the SDK could not carry out     ->  {"error": "<its message>"}

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const { createRequire } = require('node:module');
const net = require('node:net');
const path = require('node:path');
const readline = require('node:readline');

const connectMode = process.argv[2] === '--connect';
const sessionMode = process.argv[2] === '--session';
const [target, goldenPath, nodeDir] = sessionMode
  ? [process.argv[3], null, process.argv[4]]
  : process.argv.slice(connectMode ? 3 : 2);
if (!target || !nodeDir || (!sessionMode && !goldenPath) ||
    ((connectMode || sessionMode) && !process.env.CORVANE_MCP_TOKEN)) {
  console.error('usage: node sdk_client_test.cjs <corvane-mcp-host> <tool_catalog.json> <.deps/node folder>\n' +
    '       CORVANE_MCP_TOKEN=... node sdk_client_test.cjs --connect <port> <tool_catalog.json> <.deps/node folder>\n' +
    '       CORVANE_MCP_TOKEN=... node sdk_client_test.cjs --session <port> <.deps/node folder>');
  process.exit(2);
}
const peers = createRequire(path.join(path.resolve(nodeDir), 'package.json'));
const { Client } = peers('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = peers('@modelcontextprotocol/sdk/client/streamableHttp.js');
const Ajv = peers('ajv').default;
const Ajv2020 = peers('ajv/dist/2020').default;

// Starts the host and reads its "port <n>" and "token <t>" lines.
function startHost() {
  const host = spawn(target, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: host.stdout });
  return new Promise((resolve, reject) => {
    const found = {};
    host.on('error', reject);
    host.on('exit', (code) => reject(new Error(`the host ended early (exit ${code})`)));
    lines.on('line', (line) => {
      const [key, value] = line.split(' ');
      found[key] = value;
      if (found.port && found.token) resolve({ host, port: Number(found.port), token: found.token });
    });
  });
}

// A fetch that opens a connection of its own for every request (Node's fetch keeps a pool, so a
// second client would reuse the first one's connection). Enough for the JSON answers the
// server gives.
function fetchOnNewConnections(url, init = {}) {
  return new Promise((resolve, reject) => {
    const headers = Object.fromEntries(new Headers(init.headers).entries());
    const request = http.request(url, { method: init.method ?? 'GET', headers, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('error', reject);
      response.on('end', () => {
        const body = [204, 205, 304].includes(response.statusCode) ? null : Buffer.concat(chunks);
        resolve(new Response(body, { status: response.statusCode, headers: response.headers }));
      });
    });
    request.on('error', reject);
    request.end(init.body);
  });
}

// `fetch`: the transport's fetch; Node's own when not given.
function connectClient(port, token, fetch) {
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
    fetch,
  });
  const client = new Client({ name: 'corvane-sdk-test', version: '1.0.0' });
  return client.connect(transport).then(() => client);
}

// Opens `count` connections that send part of a request head and then nothing; resolves with
// the sockets once each is connected (or already closed by the server to make room).
function openSlowClients(port, count) {
  const sockets = [];
  const settled = [];
  for (let i = 0; i < count; ++i) {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});  // a reset from the server is expected
    sockets.push(socket);
    settled.push(new Promise((resolve) => {
      socket.once('connect', () => {
        socket.write('POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthor');
        resolve();
      });
      socket.once('close', resolve);
    }));
  }
  return Promise.all(settled).then(() => sockets);
}

function checkSchemas(tools) {
  const draft07 = new Ajv({ strict: true, allErrors: true });
  const draft2020 = new Ajv2020({ strict: true, allErrors: true });
  for (const tool of tools) {
    for (const [name, ajv] of [['draft-07', draft07], ['2020-12', draft2020]]) {
      assert.ok(ajv.validateSchema(tool.inputSchema),
        `${tool.name}: not a valid ${name} schema: ${ajv.errorsText(ajv.errors)}`);
      ajv.compile(tool.inputSchema);  // strict mode: unknown keywords and loose types throw
    }
  }
}

// The catalogue: 57 tools with valid input schemas, equal to the golden list.
async function checkCatalogue(client, golden) {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 57);
  checkSchemas(tools);
  assert.deepStrictEqual(tools, golden);
  return tools;
}

// Calls get_state and returns its one text item parsed as JSON.
async function callGetState(client) {
  const state = await client.callTool({ name: 'get_state', arguments: {} });
  assert.equal(state.isError, false);
  assert.equal(state.content.length, 1);
  assert.equal(state.content[0].type, 'text');
  return JSON.parse(state.content[0].text);
}

async function checkUnknownTool(client) {
  const unknown = await client.callTool({ name: 'no_such_tool', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, 'unknown tool `no_such_tool`');
}

async function checkWrongToken(port, token) {
  const wrongToken = token.slice(0, -1) + (token.endsWith('0') ? '1' : '0');
  await assert.rejects(connectClient(port, wrongToken),
    (error) => error.code === 401 && /missing or wrong bearer token/.test(error.message));
}

function checkServer(client) {
  const info = client.getServerVersion();
  assert.equal(info.name, 'corvane');
  assert.equal(info.version, '0.2.0');
  assert.ok(client.getServerCapabilities().tools, 'the server offers tools');
  assert.match(client.getInstructions(), /^Corvane: a body slider editor/);
}

// corvane-mcp-host answers each tool with its name and arguments.
async function checkHost(golden) {
  const { host, port, token } = await startHost();
  try {
    const client = await connectClient(port, token);
    checkServer(client);
    const tools = await checkCatalogue(client, golden);

    assert.equal((await callGetState(client)).tool, 'get_state');

    const sliders = await client.callTool({ name: 'set_sliders', arguments: { values: { Hips: 0.25 } } });
    assert.deepStrictEqual(JSON.parse(sliders.content[0].text).arguments, { values: { Hips: 0.25 } });

    const shot = await client.callTool({ name: 'screenshot', arguments: {} });
    assert.equal(shot.content[0].type, 'image');
    assert.equal(shot.content[0].mimeType, 'image/png');
    assert.deepStrictEqual([...Buffer.from(shot.content[0].data, 'base64').subarray(0, 8)],
      [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

    await checkUnknownTool(client);

    // A client that connects anew for each request while slow clients hold every slot is still
    // served.
    const slow = await openSlowClients(port, 200);
    try {
      const newcomer = await connectClient(port, token, fetchOnNewConnections);
      const crowded = await newcomer.listTools();
      assert.equal(crowded.tools.length, 57);
      const crowdedState = await newcomer.callTool({ name: 'get_state', arguments: {} });
      assert.equal(crowdedState.isError, false);
      await newcomer.close();
    } finally {
      for (const socket of slow) socket.destroy();
    }

    await client.ping();
    await client.close();
    await checkWrongToken(port, token);
    console.log(`MCP SDK client: ${tools.length} tools listed and accepted, 4 calls answered, ` +
      'listed again by a new client among 200 slow ones');
  } finally {
    host.stdin.end();
    host.removeAllListeners('exit');
    await new Promise((resolve) => {
      if (host.exitCode !== null) return resolve();
      const kill = setTimeout(() => host.kill('SIGKILL'), 10000);
      host.on('exit', () => { clearTimeout(kill); resolve(); });
    });
  }
  assert.equal(host.exitCode, 0, 'the host ends cleanly');
}

// A running corvane: the real get_state snapshot, whose first key is busy.
async function checkRunning(port, token, golden) {
  const client = await connectClient(port, token);
  checkServer(client);
  const tools = await checkCatalogue(client, golden);

  const snapshot = await callGetState(client);
  assert.equal(Object.keys(snapshot)[0], 'busy');

  await checkUnknownTool(client);
  await client.close();
  await checkWrongToken(port, token);
  console.log(`MCP SDK client against corvane: ${tools.length} tools, get_state, unknown tool, wrong token: ok`);
}

// One answer line of the session for one request line.
async function answerSessionLine(client, line) {
  let request;
  try {
    request = JSON.parse(line);
  } catch (error) {
    return { error: `not a JSON request: ${error.message}` };
  }
  try {
    if (request.list_tools) return { tools: (await client.listTools()).tools };
    if (typeof request.call === 'string') {
      // the server may take up to 60 s to hand a call to its user-interface thread
      const result = await client.callTool({ name: request.call, arguments: request.arguments ?? {} },
        undefined, { timeout: 75000 });
      return { content: result.content, isError: result.isError === true };
    }
    return { error: 'a request holds "call" (with "arguments") or "list_tools"' };
  } catch (error) {
    return { error: String(error.message ?? error) };
  }
}

// The session: requests one after another, in the order of the input lines.
async function runSession(port, token) {
  const client = await connectClient(port, token);
  process.stdout.write(JSON.stringify({ connected: true }) + '\n');
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) {
    if (!line.trim()) continue;
    process.stdout.write(JSON.stringify(await answerSessionLine(client, line)) + '\n');
  }
  await client.close();
}

async function main() {
  if (sessionMode) return runSession(Number(target), process.env.CORVANE_MCP_TOKEN);
  const golden = JSON.parse(fs.readFileSync(goldenPath, 'utf8'));
  if (connectMode) await checkRunning(Number(target), process.env.CORVANE_MCP_TOKEN, golden);
  else await checkHost(golden);
}

// A session lasts as long as its input; the checks have a deadline.
const watchdog = sessionMode ? null : setTimeout(() => { console.error('timed out'); process.exit(1); }, 90000);
main().then(() => { if (watchdog) clearTimeout(watchdog); }, (error) => {
  console.error(error);
  process.exit(1);
});
