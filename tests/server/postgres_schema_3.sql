-- The tables of a catalogue at schema version 3, as the release that brought that version made
-- them, for the migration test.

CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE TABLE IF NOT EXISTS schema_version (
    one integer PRIMARY KEY CHECK (one = 1),
    version bigint NOT NULL
);
CREATE TABLE IF NOT EXISTS resource (
    id bigint PRIMARY KEY,
    category text COLLATE "C" NOT NULL,
    title text COLLATE "C" NOT NULL,
    password text COLLATE "C" NOT NULL,
    time_added text COLLATE "C" NOT NULL,
    description text COLLATE "C" NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS resource_newest ON resource (time_added DESC, id DESC);
CREATE INDEX IF NOT EXISTS resource_title_lower_trigram
    ON resource USING gin (lower(title) gin_trgm_ops);
CREATE INDEX IF NOT EXISTS resource_category_lower_trigram
    ON resource USING gin (lower(category) gin_trgm_ops);
CREATE OR REPLACE FUNCTION short_grams(folded text) RETURNS text[]
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE COST 1000
    RETURN ARRAY(SELECT DISTINCT substr(folded, start, size)
                 FROM generate_series(1, length(folded)) AS start, generate_series(1, 2) AS size
                 WHERE start + size - 1 <= length(folded));
CREATE INDEX IF NOT EXISTS resource_title_short_grams
    ON resource USING gin (short_grams(lower(title)));
CREATE INDEX IF NOT EXISTS resource_category_short_grams
    ON resource USING gin (short_grams(lower(category)));
CREATE TABLE IF NOT EXISTS download_method (
    resource_id bigint NOT NULL REFERENCES resource (id) ON DELETE CASCADE,
    position integer NOT NULL,
    label text COLLATE "C" NOT NULL,
    url text COLLATE "C" NOT NULL,
    PRIMARY KEY (resource_id, position)
);

CREATE TABLE IF NOT EXISTS category_count (
    category text COLLATE "C" PRIMARY KEY,
    count bigint NOT NULL
);
CREATE TABLE IF NOT EXISTS category_day_count (
    category text COLLATE "C" NOT NULL,
    day text COLLATE "C" NOT NULL,
    count bigint NOT NULL,
    PRIMARY KEY (category, day)
);
CREATE INDEX IF NOT EXISTS resource_category_newest
    ON resource (category, time_added DESC, id DESC);
CREATE OR REPLACE FUNCTION count_categories() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        UPDATE category_count AS kept SET count = kept.count - gone.count
        FROM (SELECT category, COUNT(*) AS count FROM old_rows GROUP BY category) AS gone
        WHERE kept.category = gone.category;
        UPDATE category_day_count AS kept SET count = kept.count - gone.count
        FROM (SELECT category, left(time_added, 10) AS day, COUNT(*) AS count
              FROM old_rows GROUP BY 1, 2) AS gone
        WHERE kept.category = gone.category AND kept.day = gone.day;
    END IF;
    IF TG_OP IN ('UPDATE', 'INSERT') THEN
        INSERT INTO category_count AS kept (category, count)
        SELECT category, COUNT(*) FROM new_rows GROUP BY category ORDER BY category
        ON CONFLICT (category) DO UPDATE SET count = kept.count + EXCLUDED.count;
        INSERT INTO category_day_count AS kept (category, day, count)
        SELECT category, left(time_added, 10), COUNT(*) FROM new_rows GROUP BY 1, 2 ORDER BY 1, 2
        ON CONFLICT (category, day) DO UPDATE SET count = kept.count + EXCLUDED.count;
    END IF;
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        DELETE FROM category_count WHERE count = 0;
        DELETE FROM category_day_count AS kept
        USING (SELECT DISTINCT category, left(time_added, 10) AS day FROM old_rows) AS gone
        WHERE kept.category = gone.category AND kept.day = gone.day AND kept.count = 0;
    END IF;
    RETURN NULL;
END
$body$;
CREATE OR REPLACE TRIGGER resource_counted_insert AFTER INSERT ON resource
    REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION count_categories();
CREATE OR REPLACE TRIGGER resource_counted_update AFTER UPDATE ON resource
    REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION count_categories();
CREATE OR REPLACE TRIGGER resource_counted_delete AFTER DELETE ON resource
    REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION count_categories();
DELETE FROM category_count;
INSERT INTO category_count SELECT category, COUNT(*) FROM resource GROUP BY category;
DELETE FROM category_day_count;
INSERT INTO category_day_count
    SELECT category, left(time_added, 10), COUNT(*) FROM resource GROUP BY 1, 2;
INSERT INTO schema_version VALUES (1, 3);
