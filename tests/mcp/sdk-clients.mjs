// Many agents at once from one process: <count> clients on the official MCP TypeScript SDK, each with
// its own Streamable HTTP transport, connect to the endpoint on 127.0.0.1:<port> with the bearer token
// at the same time and each calls "query" with `SELECT <its number> AS n`. Prints one JSON object:
// {"answers": [{isError, text}, ...]} in client order; exits 1 with the error on stderr when the SDK
// fails for any of them.
//
//   node sdk-clients.mjs <port> <token> <count>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [port, token, countText] = process.argv.slice(2);

async function agent(number) {
    const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    const client = new Client({ name: `vorn-sdk-test-${number}`, version: "1.0.0" });
    await client.connect(transport);
    const result = await client.callTool({
        name: "query",
        arguments: { sql: `SELECT ${number} AS n` },
    });
    await client.close();
    return {
        isError: result.isError === true,
        text: result.content.map((part) => part.text ?? "").join(""),
    };
}

try {
    const count = Number(countText);
    const answers = await Promise.all(Array.from({ length: count }, (_, number) => agent(number)));
    process.stdout.write(JSON.stringify({ answers }));
} catch (error) {
    process.stderr.write(String(error?.stack ?? error));
    process.exit(1);
}
