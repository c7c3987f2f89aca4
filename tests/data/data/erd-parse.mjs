// Parses exported diagram texts with the reference parsers and prints what they understood as
// JSON, one object per file: node erd-parse.mjs file.dbml file.mmd ...
//
// Loading the parsers is most of the run, so each is loaded in its lightest complete form: DBML is
// read as @dbml/core's Parser reads it ('dbmlv2': @dbml/parse's compiler, then core's Database
// model) without core's index and its SQL importers, and Mermaid is its own bundled build (the one
// browsers load), not the module tree the package's main entry imports file by file.
import { Compiler, DEFAULT_ENTRY, MemoryProjectLayout } from '@dbml/parse';
import mermaid from 'mermaid/dist/mermaid.esm.min.mjs';
import fs from 'node:fs';

const { default: Database } = await import(
  new URL('./model_structure/database.mjs', import.meta.resolve('@dbml/core')));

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
  const layout = new MemoryProjectLayout();
  layout.setSource(DEFAULT_ENTRY, text);
  const compiler = new Compiler(layout);
  const errors = compiler.parse.errors(DEFAULT_ENTRY);
  if (errors.length > 0) {
    throw { diags: errors.map((e) => ({ message: e.diagnostic })) };
  }
  const database = new Database(compiler.parse.rawDb(DEFAULT_ENTRY));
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
