/* Routines in every body style.
   A comment /* nested */ that holds a ; and a ' quote. */
CREATE FUNCTION add_one(x int) RETURNS int LANGUAGE plpgsql AS $$
BEGIN
    RETURN x + 1; -- ; inside the body
END;
$$;

CREATE OR REPLACE FUNCTION greet(name text DEFAULT 'world; again') RETURNS text
LANGUAGE plpgsql AS $body$
DECLARE
    greeting text := $$Hello, $$ || name;
BEGIN
    IF name = '' THEN
        RAISE NOTICE 'empty; name';
    END IF;
    RETURN greeting || $q$!$q$;
END
$body$;

CREATE FUNCTION total(a int, b int) RETURNS int LANGUAGE sql
BEGIN ATOMIC
    SELECT CASE WHEN a > 0 THEN a ELSE 0 END + b;
END;

CREATE OR REPLACE PROCEDURE record_twice(v int) LANGUAGE sql
BEGIN ATOMIC
    SELECT (CASE WHEN v > 0 THEN v END);
    SELECT v;
END;

CREATE FUNCTION old_style(int) RETURNS int AS 'select $1 + 1; ' LANGUAGE sql;

CREATE FUNCTION quoted_body() RETURNS text LANGUAGE sql AS 'select ''it''''s; fine''';

DO $do$
BEGIN
    PERFORM add_one(1);
    RAISE NOTICE '%', greet(); -- ;
END
$do$;

SELECT add_one(1), greet('a;b'), total(1, 2), old_style(3), quoted_body();
CALL record_twice(4);
