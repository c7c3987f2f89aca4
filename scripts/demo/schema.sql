-- A small shop to try Vorn on: related tables, an enum, a view and a few thousand rows.
CREATE SCHEMA shop;
CREATE TYPE shop.order_status AS ENUM ('pending', 'paid', 'shipped', 'cancelled');

CREATE TABLE shop.customers (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    email       text NOT NULL UNIQUE,
    full_name   text NOT NULL,
    country     char(2) NOT NULL DEFAULT 'DE',
    created_at  timestamptz NOT NULL DEFAULT now()
);
COMMENT ON TABLE shop.customers IS 'People who bought something';

CREATE TABLE shop.products (
    id          integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    sku         varchar(16) NOT NULL UNIQUE,
    name        text NOT NULL,
    price       numeric(10,2) NOT NULL CHECK (price >= 0),
    tags        text[] NOT NULL DEFAULT '{}',
    attributes  jsonb
);

CREATE TABLE shop.orders (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    customer_id  bigint NOT NULL REFERENCES shop.customers(id) ON DELETE CASCADE,
    status       shop.order_status NOT NULL DEFAULT 'pending',
    ordered_at   timestamptz NOT NULL DEFAULT now(),
    note         text
);
CREATE INDEX orders_customer_idx ON shop.orders (customer_id);

CREATE TABLE shop.order_items (
    order_id    bigint NOT NULL REFERENCES shop.orders(id) ON DELETE CASCADE,
    product_id  integer NOT NULL REFERENCES shop.products(id),
    quantity    integer NOT NULL CHECK (quantity > 0),
    unit_price  numeric(10,2) NOT NULL,
    PRIMARY KEY (order_id, product_id)
);

INSERT INTO shop.customers (email, full_name, country, created_at)
SELECT 'customer' || g || '@example.com', 'Customer ' || g,
       (ARRAY['DE','FR','NL','SE','PL','IT'])[1 + g % 6],
       now() - (g || ' hours')::interval
FROM generate_series(1, 2000) g;

INSERT INTO shop.products (sku, name, price, tags, attributes)
SELECT 'SKU-' || lpad(g::text, 5, '0'), 'Product ' || g, round((5 + (g * 7919 % 20000) / 100.0)::numeric, 2),
       ARRAY[(ARRAY['garden','kitchen','tools','office'])[1 + g % 4]],
       jsonb_build_object('weight_g', 100 + g % 900, 'fragile', g % 5 = 0)
FROM generate_series(1, 300) g;

INSERT INTO shop.orders (customer_id, status, ordered_at, note)
SELECT 1 + (g * 31 % 2000),
       (ARRAY['pending','paid','shipped','cancelled']::shop.order_status[])[1 + g % 4],
       now() - (g || ' minutes')::interval,
       CASE WHEN g % 10 = 0 THEN 'Gift wrap, please' END
FROM generate_series(1, 5000) g;

INSERT INTO shop.order_items (order_id, product_id, quantity, unit_price)
SELECT o.id, 1 + ((o.id * k * 17) % 300), 1 + (o.id + k) % 4, p.price
FROM shop.orders o
CROSS JOIN generate_series(1, 3) k
JOIN shop.products p ON p.id = 1 + ((o.id * k * 17) % 300)
ON CONFLICT DO NOTHING;

CREATE VIEW shop.order_totals AS
SELECT o.id AS order_id, c.email, o.status, sum(i.quantity * i.unit_price) AS total
FROM shop.orders o
JOIN shop.customers c ON c.id = o.customer_id
JOIN shop.order_items i ON i.order_id = o.id
GROUP BY o.id, c.email, o.status;

ANALYZE shop.customers, shop.products, shop.orders, shop.order_items;
