// Feeds converted streams and bodies to the official SDKs' own parsers, the
// way a real client receives them from the proxy, and reports what each SDK
// made of them. Usage: node parse_with_sdks.cjs <npm folder> <manifest.json>
// The manifest lists {file, format, kind}; format is "anthropic" or
// "responses", kind is "stream" or "body". Prints one JSON result per entry.
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const [, , npmDir, manifestPath] = process.argv;
const req = createRequire(path.join(npmDir, 'package.json'));
const AnthropicModule = req('@anthropic-ai/sdk');
const OpenAIModule = req('openai');
const Anthropic = AnthropicModule.Anthropic || AnthropicModule.default;
const OpenAI = OpenAIModule.OpenAI || OpenAIModule.default;

function fetchReturning(text, contentType) {
  return async () =>
    new Response(text, { status: 200, headers: { 'content-type': contentType } });
}

async function anthropicStream(text) {
  const client = new Anthropic({ apiKey: 'test', fetch: fetchReturning(text, 'text/event-stream'), maxRetries: 0 });
  const stream = client.messages.stream({ model: 'm', max_tokens: 16, messages: [{ role: 'user', content: 'x' }] });
  const msg = await stream.finalMessage();
  return { stop_reason: msg.stop_reason, blocks: msg.content.map((b) => b.type), usage: msg.usage };
}

async function anthropicBody(text) {
  const client = new Anthropic({ apiKey: 'test', fetch: fetchReturning(text, 'application/json'), maxRetries: 0 });
  const msg = await client.messages.create({ model: 'm', max_tokens: 16, messages: [{ role: 'user', content: 'x' }] });
  return { stop_reason: msg.stop_reason, blocks: msg.content.map((b) => b.type) };
}

async function responsesStream(text) {
  const client = new OpenAI({ apiKey: 'test', fetch: fetchReturning(text, 'text/event-stream'), maxRetries: 0 });
  const stream = client.responses.stream({ model: 'm', input: 'x' });
  const events = [];
  for await (const event of stream) events.push(event.type);
  const response = await stream.finalResponse();
  // The SDK hands a failed response back as a value; a client sees the
  // failure in its status and error.
  if (response.status === 'failed') throw new Error('response failed: ' + JSON.stringify(response.error));
  return { status: response.status, output: response.output.map((o) => o.type), text: response.output_text, events: events.length };
}

async function responsesBody(text) {
  const client = new OpenAI({ apiKey: 'test', fetch: fetchReturning(text, 'application/json'), maxRetries: 0 });
  const response = await client.responses.create({ model: 'm', input: 'x' });
  return { status: response.status, output: response.output.map((o) => o.type), text: response.output_text };
}

async function main() {
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  const results = [];
  for (const entry of manifest) {
    const text = fs.readFileSync(entry.file, 'utf8');
    const run = { anthropic: { stream: anthropicStream, body: anthropicBody },
                  responses: { stream: responsesStream, body: responsesBody } }[entry.format][entry.kind];
    try {
      results.push({ file: entry.file, ok: true, value: await run(text) });
    } catch (e) {
      results.push({ file: entry.file, ok: false, error: String(e && e.message ? e.message : e) });
    }
  }
  process.stdout.write(JSON.stringify(results));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e));
  process.exit(2);
});
