WITH RECURSIVE r(n) AS (
    SELECT 1
    UNION ALL
    SELECT n + 1 FROM r WHERE n < 10
)
SELECT sum(n) FROM r;

CREATE TABLE items (id int, name text, tags text[]);
WITH moved AS (
    DELETE FROM items WHERE id < 0 RETURNING *
), added AS (
    INSERT INTO items SELECT id, name || ';', tags FROM moved RETURNING id
)
SELECT count(*) FROM added;

INSERT INTO items VALUES (1, 'semi;colon', ARRAY['a;b', 'c']), (2, $$dollar; text$$, '{}');
SELECT id, (SELECT string_agg(t, ';') FROM unnest(tags) t) FROM items ORDER BY 1;
SELECT "Weird;Name".x FROM (SELECT 1 AS x) AS "Weird;Name";
UPDATE items SET name = 'x' WHERE id IN (SELECT id FROM items WHERE name LIKE '%;%');
