-- Lexing corners: escape strings, continuations, tags, names and parameters.
SELECT E'it\'s; one', 'plain\'; SELECT 'two';
SELECT xE'a\'; SELECT 3;
SELECT 'first'
    'second; still one';
SELECT E'a'
  -- a comment between the pieces
'\'; SELECT 'psql reads the piece above as a plain literal';
SELECT 1 AS "a""b;", 2 AS "--";
SELECT 1 AS a$b$; SELECT 2 AS "x$b$";
SELECT 'é' AS é$a$; SELECT 3;
SELECT 1 AS "…", 2 AS …E'\'; SELECT 4;
SELECT $1a$ x; SELECT 5;
SELECT $tag$ $$; $t$ $tag$ AS body; SELECT 6;
SELECT 7 /* c /* d */ ; */ + 1; SELECT 8 -- trailing; note
;
SELECT '😀;', 'é' AS "👨‍👩‍👧"; SELECT (9);
SELECT '́; inside', (1 + (2 * 3)); SELECT 10 /* last */
