// An agent built on the official MCP TypeScript SDK, over its Streamable HTTP transport: connects
// to the endpoint on 127.0.0.1:<port> with the bearer token, lists the tools and calls each with
// the arguments given as JSON. Prints one JSON object: {"tools": [...names], "calls": [{name,
// isError, text}]}; exits 1 with the error on stderr when the SDK fails.
//
//   node sdk-client.mjs <port> <token> '[{"name": "query", "arguments": {"sql": "SELECT 1"}}]'
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [port, token, callsJSON] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "vorn-sdk-test", version: "1.0.0" });

try {
    await client.connect(transport);
    const listed = await client.listTools();
    const calls = [];
    for (const call of JSON.parse(callsJSON ?? "[]")) {
        const result = await client.callTool(call);
        calls.push({
            name: call.name,
            isError: result.isError === true,
            text: result.content.map((part) => part.text ?? "").join(""),
        });
    }
    process.stdout.write(JSON.stringify({
        server: client.getServerVersion(),
        tools: listed.tools.map((tool) => tool.name),
        calls,
    }));
    await client.close();
} catch (error) {
    process.stderr.write(String(error?.stack ?? error));
    process.exit(1);
}
