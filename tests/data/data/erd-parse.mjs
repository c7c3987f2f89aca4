// Parses exported diagram texts with the reference parsers and prints what they understood as
// JSON, one object per file: node erd-parse.mjs file.dbml file.mmd ...
import * as dbml from '@dbml/core';
import mermaid from 'mermaid';
import fs from 'node:fs';

async function parseMermaid(text) {
  await mermaid.parse(text); // throws on a syntax error
  const diagram = await mermaid.mermaidAPI.getDiagramFromText(text);
  const db = diagram.db;
  const names = new Map();
  const entities = [];
  for (const [name, entity] of db.getEntities()) {
    names.set(entity.id, name);
    entities.push({
      name,
      attributes: entity.attributes.map((a) => ({ type: a.type, name: a.name, keys: a.keys })),
    });
  }
  const relationships = db.getRelationships().map((r) => ({
    from: names.get(r.entityA),
    to: names.get(r.entityB),
    label: r.roleA,
    cardA: r.relSpec.cardA,
    cardB: r.relSpec.cardB,
  }));
  return { entities, relationships };
}

function parseDbml(text) {
  const database = new dbml.Parser().parse(text, 'dbmlv2');
  const tables = [];
  const refs = [];
  for (const schema of database.schemas) {
    for (const table of schema.tables) {
      tables.push({
        schema: schema.name,
        name: table.name,
        fields: table.fields.map((f) => ({ name: f.name, type: f.type.type_name, pk: f.pk })),
        primaryKey: table.indexes.filter((i) => i.pk).map((i) => i.columns.map((c) => c.value)),
      });
    }
    for (const ref of schema.refs) {
      refs.push({
        endpoints: ref.endpoints.map((e) => ({
          schema: e.schemaName ?? 'public',
          table: e.tableName,
          fields: e.fieldNames,
          relation: e.relation,
        })),
        onDelete: ref.onDelete ?? null,
        onUpdate: ref.onUpdate ?? null,
      });
    }
  }
  return { tables, refs };
}

const results = [];
for (const file of process.argv.slice(2)) {
  const text = fs.readFileSync(file, 'utf8');
  try {
    results.push(file.endsWith('.dbml') ? parseDbml(text) : await parseMermaid(text));
  } catch (error) {
    const diags = error.diags ? error.diags.map((d) => d.message).join('; ') : String(error.message ?? error);
    results.push({ error: diags });
  }
}
process.stdout.write(JSON.stringify(results));
