// Drives the media MCP server through the official SDK client and prints what
// it saw as one JSON line: the server's version and instructions, the tools,
// a ping and one tool call. The SDK comes from MCP_SDK_DIR.
const sdk = process.env.MCP_SDK_DIR;
const { Client } = await import(`${sdk}/dist/esm/client/index.js`);
const { StdioClientTransport } = await import(`${sdk}/dist/esm/client/stdio.js`);

const transport = new StdioClientTransport({ command: process.argv[2], args: ["pavo_media_mcp_server.py"], env: process.env });
const client = new Client({ name: "sdk-test", version: "1.0.0" });
await client.connect(transport);
const out = {
  version: client.getServerVersion(),
  instructions: client.getInstructions(),
  tools: (await client.listTools()).tools,
  ping: await client.ping(),
  listing: await client.callTool({ name: "pavo_list_media_context", arguments: {} }),
  unknown: await client.callTool({ name: "nope", arguments: {} }),
};
process.stdout.write(JSON.stringify(out) + "\n");
await client.close();
