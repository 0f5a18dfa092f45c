-- The trading database objects that morel_data reads, for PostgreSQL 15 (loaded by
-- db/build --postgres); the same tables, keys and dictionary views as db/schema.sql.
--
-- Unquoted names fold to lower case on the server, so everything is created in lower
-- case and the product's mixed-case spellings (tETFBasicInfo, L_SZCMT0_FROZEN_AMOUNT)
-- find it. Types: vc_/c_ varchar (no blank padding, no length limit: SQLite enforces
-- none either), l_ bigint, en_ double precision, so that values come back as the same
-- integers, doubles and texts as from the SQLite database.
--
-- The Oracle names the statements call: dual comes from the orafce extension; nvl,
-- decode, sf_fee_total, v$instance and user_tab_cols are defined here. orafce's own
-- nvl(anyelement, anyelement) cannot take nvl(bigint_column, 0), and its decode cannot
-- take four untyped literals (decode('A', 'A', '2', '1')), so its schema "oracle" stays
-- off the search path and only its dual is used.

create extension if not exists orafce;

create table tetfbasicinfo (
  c_market_no           varchar      not null,  -- '1' Shanghai, '2' Shenzhen
  vc_report_code        varchar      not null,  -- trading code of the ETF
  vc_etf_code           varchar,                -- creation/redemption code
  vc_fund_code          varchar,
  vc_fund_code2         varchar,
  l_report_unit         bigint,                 -- ETF shares per creation unit (basket)
  en_maxcash_ratio      double precision,       -- largest cash substitution ratio
  l_record_num          bigint,                 -- constituents declared in the list
  en_nav                double precision,
  en_nav_percu          double precision,       -- net asset value per basket
  c_creationredem_type  varchar,
  en_estimatecash       double precision,       -- estimated cash component per basket
  c_import_type         varchar,                -- '3': the list is valued at previous close
  c_rival_market        varchar,                -- cross-market ETF: the other market
  primary key (vc_report_code, c_market_no)
);

-- c_market_no is the market of the constituent (vc_stock_code its report code there).
create table tetfstocklistinfo (
  c_market_no           varchar      not null,
  vc_report_code        varchar      not null,  -- the ETF
  vc_stock_code         varchar      not null,  -- the constituent
  l_stock_amount        bigint,                 -- shares per basket
  c_cash_type           varchar,                -- cash substitution type '0'..'4'
  en_price_ratio        double precision,       -- premium/discount ratio of the substitution
  en_total_balance      double precision        -- cash per basket of a substituted constituent
);
create unique index ix_etfstocklist_etf on tetfstocklistinfo (vc_report_code, c_market_no, vc_stock_code);

create table tstockinfo (
  vc_inter_code             varchar  not null primary key,
  vc_report_code            varchar  not null,
  c_market_no               varchar  not null,
  vc_stock_name             varchar,
  c_stock_type              varchar,          -- '1' stock, 'F' ETF
  c_stop_flag               varchar,          -- '1' suspended
  en_yesterday_close_price  double precision,
  en_uplimited_price        double precision,
  en_downlimited_price      double precision
);
create unique index ix_stockinfo_report on tstockinfo (vc_report_code, c_market_no);

create table tcl_revisedprice (
  vc_inter_code    varchar  not null,
  l_add_operator   bigint   not null,
  en_yjtpxz_price  double precision,
  en_zjtpxz_price  double precision,
  primary key (vc_inter_code, l_add_operator)
);

-- An ETF instance (c_combi_type 'A' or 'B') names its ETF in vc_inter_code1.
create table tcl_tradeinstance (
  l_instance_id     bigint  not null primary key,
  c_combi_type      varchar,
  c_execute_status  varchar,
  c_status          varchar,
  l_invest_times    bigint,        -- baskets the instance is to trade
  l_fund_id         bigint,
  l_asset_id        bigint,
  l_basecombi_id    bigint,
  vc_instance_no    varchar,
  vc_inter_code1    varchar
);

-- Detail rows of index-futures instances; the amounts are decimals.
create table tcl_tradeinstancedetail (
  l_instance_id      bigint   not null,
  vc_inter_code      varchar  not null,
  c_position_flag    varchar,
  en_amount          double precision,
  en_replace_amount  double precision,
  c_replace_status   varchar,
  vc_inter_code0     varchar,
  en_amount0         double precision,
  vc_inter_code1     varchar,
  vc_inter_code2     varchar,
  vc_inter_code3     varchar,
  c_price_type       varchar,
  en_price           double precision
);
create index ix_tradeinstancedetail_instance on tcl_tradeinstancedetail (l_instance_id, vc_inter_code, c_position_flag);

-- Instance holdings: l_batch_serial_no is the trade instance id.
create table tinstancestock (
  l_batch_serial_no       bigint   not null,
  vc_inter_code           varchar  not null,
  c_position_flag         varchar,
  c_market_no             varchar,
  vc_stockholder_id       varchar,
  vc_bind_seat            varchar,
  c_invest_type           varchar,
  l_current_amount        bigint,
  l_szcmt0_frozen_amount  bigint,
  l_prebuy_amount         bigint,
  l_presale_amount        bigint,
  l_buy_amount            bigint,
  l_sale_amount           bigint,
  l_accusale_amount       bigint,
  l_etf_apply_amount      bigint,
  l_etf_redeem_amount     bigint
);
create index ix_instancestock_batch on tinstancestock (l_batch_serial_no, vc_inter_code);

create table tunitstock (
  c_market_no        varchar,
  vc_inter_code      varchar  not null,
  vc_stockholder_id  varchar,
  vc_bind_seat       varchar,
  c_invest_type      varchar,
  l_current_amount   bigint
);
create index ix_unitstock_account on tunitstock (vc_inter_code, vc_stockholder_id, vc_bind_seat);

create table tstockholder (
  vc_stockholder_id  varchar  not null,
  c_market_no        varchar  not null,
  vc_bind_seat       varchar  not null,
  l_fund_id          bigint,
  vc_holder_name     varchar,
  primary key (vc_stockholder_id, vc_bind_seat)
);

-- l_user_type 5 is the privileged account, its password in the encrypted form.
create table qzuserpassword (
  vc_user_name  varchar,
  vc_password   varchar,
  l_user_type   bigint
);

-- On a server the accounts are the server's own login roles: db/build makes one role
-- per row of this table (and gives it read access) once the data is loaded.
create table sqlbridge_users (
  username  varchar  not null primary key,
  password  varchar
);

-- Dictionary objects as the Oracle server offers them.
create view dual as select dummy from oracle.dual;

create view "v$instance" as select '10.2.0.1.0'::varchar version;

-- The sessions the connected account may hold at once, as Oracle's profile limit
-- SESSIONS_PER_USER reads: the role's connection limit, UNLIMITED when it has none.
create view user_resource_limits as
  select 'SESSIONS_PER_USER'::varchar resource_name,
         (case when r.rolconnlimit < 0 then 'UNLIMITED' else r.rolconnlimit::text end)::varchar "LIMIT"
    from pg_catalog.pg_roles r
   where r.rolname = current_user;

-- Every column of every table of this schema, names in upper case as in Oracle.
create view user_tab_cols as
  select upper(c.relname)::varchar table_name, upper(a.attname)::varchar column_name
    from pg_catalog.pg_class c
    join pg_catalog.pg_attribute a on a.attrelid = c.oid
   where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p')
     and a.attnum > 0 and not a.attisdropped;

-- nvl(a, b): a unless it is null. anycompatible lets nvl(bigint_column, 0) and
-- nvl(varchar_column, '0') resolve; the body is inlined into the calling statement.
create function nvl(anycompatible, anycompatible) returns anycompatible
  language sql immutable parallel safe as 'select coalesce($1, $2)';

-- decode(expr, search1, result1, ..., [default]) for 3 to 21 arguments: null matches
-- null, the first matching search gives its result, else the default or null. One type
-- family for all arguments (the statements decode texts to texts).
do $$
declare
  n int;
  args text;
  body text;
  i int;
begin
  for n in 3..21 loop
    args := array_to_string(array_fill('anycompatible'::text, array[n]), ', ');
    body := 'select case';
    i := 2;
    while i + 1 <= n loop
      body := body || format(' when $1 is not distinct from $%s then $%s', i, i + 1);
      i := i + 2;
    end loop;
    if i = n then
      body := body || format(' else $%s', n);
    end if;
    body := body || ' end';
    execute format('create function decode(%s) returns anycompatible language sql immutable parallel safe as %L',
                   args, body);
  end loop;
end $$;

-- The four-argument form on texts, the one the statements use. On literals (the fee
-- calls) a procedural function, which the planner evaluates once at planning: Oracle's
-- decode is built in, and an inlined SQL body is parsed again at every call the planner
-- meets (about 20 us each, three in every fee call of a statement). On a column (the
-- holdings filters) an SQL body again, inlined as a CASE and computed row by row.
create function decode(text, text, text, text) returns text language plpgsql immutable parallel safe as
  'begin return case when $1 is not distinct from $2 then $3 else $4 end; end';
create function decode(varchar, text, text, text) returns text language sql immutable parallel safe as
  'select case when $1 is not distinct from $2 then $3 else $4 end';

-- x rounded to 2 decimals, half away from zero, on the decimal form of x * 100 to 15
-- significant digits (the float8 -> numeric cast keeps 15): 21.125 -> 21.13.
create function sf_round2(x double precision) returns double precision
  language sql immutable parallel safe as
  'select (sign(x) * round((abs(x) * 100)::numeric) / 100)::double precision';

-- SQLite's round(x, n) on a double, which the generated data uses.
create function round(x double precision, n integer) returns double precision
  language sql immutable parallel safe as 'select round(x::numeric, n)::double precision';

-- sf_fee_total(fund, combi, market, account, seat, '1', code, amount, price, balance,
--              '6', '1', business): the fee of one constituent trade; 0 when the amount
-- is 0 or less, else 0.025% of the balance with a floor of 5.00, plus 0.002% in
-- Shanghai (market 1), each part and the sum rounded as sf_round2 does. The ids, the
-- market and the amount arrive as integer literals (integer parameters take them as
-- they are, where numeric ones would convert each at every call), the price and balance
-- as decimal literals, texts as literals or decode results. A procedural function, as
-- the trading database's own is: the planner neither inlines it nor folds it on
-- constant arguments, so a statement pays for each call when it runs. The rounding is
-- written out in the body: a call of sf_round2 from here runs as a function of its own
-- (its argument is used twice, so it is not inlined), three in every fee.
create function sf_fee_total(fund integer, combi integer, market integer, account text, seat text, kind text,
                             code text, amount integer, price numeric, balance numeric, fee_kind text,
                             direction text, business text)
  returns double precision language plpgsql stable parallel safe as $$
declare
  b double precision;
  x double precision;
  fee double precision;
begin
  if not (amount > 0) or amount is null then
    return 0;
  end if;
  b := coalesce(balance, 0)::double precision;
  x := b * 0.00025::double precision;
  fee := greatest((sign(x) * round((abs(x) * 100)::numeric) / 100)::double precision, 5);
  if market = 1 then
    x := b * 0.00002::double precision;
    fee := fee + (sign(x) * round((abs(x) * 100)::numeric) / 100)::double precision;
  end if;
  return (sign(fee) * round((abs(fee) * 100)::numeric) / 100)::double precision;
end
$$;

-- Columns that older trading databases lack; db/build --without-optional leaves
-- these lines out.
alter table tetfstocklistinfo add column en_purchase_balance double precision; -- optional
alter table tetfstocklistinfo add column en_redeem_balance double precision; -- optional
alter table tetfbasicinfo add column c_type varchar; -- optional
