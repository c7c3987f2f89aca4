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

// The error with the causes under it: fetch's "fetch failed" hides the socket's own error, and
// the socket's ports and byte counts tell which connection it was.
function describe(error) {
    let text = String(error?.stack ?? error);
    for (let cause = error?.cause; cause; cause = cause.cause) {
        text += `\ncaused by: ${cause?.stack ?? cause}`;
        if (cause.code) text += ` [${cause.code}]`;
        if (cause.socket) text += ` ${JSON.stringify(cause.socket)}`;
    }
    return text;
}

try {
    const count = Number(countText);
    const answers = await Promise.all(Array.from({ length: count }, (_, number) => agent(number)));
    process.stdout.write(JSON.stringify({ answers }));
} catch (error) {
    process.stderr.write(describe(error));
    process.exit(1);
}
