-- Rules with several actions, views and a log table.
CREATE TABLE shipments (id int PRIMARY KEY, state text NOT NULL DEFAULT 'new');
CREATE TABLE shipment_log (id int, note text, at timestamptz DEFAULT now());

CREATE RULE shipments_log AS ON INSERT TO shipments DO ALSO (
    INSERT INTO shipment_log (id, note) VALUES (NEW.id, 'inserted; state ' || NEW.state);
    INSERT INTO shipment_log (id, note) VALUES (NEW.id, E'second\taction')
);

CREATE VIEW open_shipments AS SELECT id, state FROM shipments WHERE state <> 'done';
CREATE RULE open_shipments_del AS ON DELETE TO open_shipments DO INSTEAD
    (DELETE FROM shipment_log WHERE id = OLD.id; DELETE FROM shipments WHERE id = OLD.id);

INSERT INTO shipments VALUES (1), (2);
DELETE FROM open_shipments WHERE id = 1;
SELECT count(*) FROM shipment_log
