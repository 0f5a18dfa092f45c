-- The trading database objects that morel_data reads, for SQLite (loaded by db/build).
-- Column kinds follow the prefixes: vc_/c_ text, l_ integer, en_ real.
--
-- Oracle reads '' as null and the product never relies on an empty text being
-- non-null, so sample data writes null where Oracle would hold nothing.
-- Only keys that the trading system itself would enforce are declared; every other
-- column may be null, so a test can load the odd rows it needs.

-- ETF basic information: one row per ETF, keyed by report code and market.
create table tetfbasicinfo (
  c_market_no           char(1)      not null,  -- '1' Shanghai, '2' Shenzhen
  vc_report_code        varchar(16)  not null,  -- trading code of the ETF
  vc_etf_code           varchar(16),            -- creation/redemption code
  vc_fund_code          varchar(16),
  vc_fund_code2         varchar(16),
  l_report_unit         integer,                -- ETF shares per creation unit (basket)
  en_maxcash_ratio      real,                   -- largest cash substitution ratio
  l_record_num          integer,                -- constituents declared in the list
  en_nav                real,
  en_nav_percu          real,                   -- net asset value per basket
  c_creationredem_type  char(1),
  en_estimatecash       real,                   -- estimated cash component per basket
  c_import_type         char(1),                -- '3': the list is valued at previous close
  c_rival_market        char(1),                -- cross-market ETF: the other market
  primary key (vc_report_code, c_market_no)
);

-- ETF stock lists: one row per constituent of an ETF. c_market_no is the market of
-- the constituent (vc_stock_code is its report code in that market).
create table tetfstocklistinfo (
  c_market_no           char(1)      not null,
  vc_report_code        varchar(16)  not null,  -- the ETF
  vc_stock_code         varchar(16)  not null,  -- the constituent
  l_stock_amount        integer,                -- shares per basket
  c_cash_type           char(1),                -- cash substitution type '0'..'4'
  en_price_ratio        real,                   -- premium/discount ratio of the substitution
  en_total_balance      real                    -- cash per basket of a substituted constituent
);
create unique index ix_etfstocklist_etf on tetfstocklistinfo (vc_report_code, c_market_no, vc_stock_code);

-- Securities. vc_report_code is unique within a market; c_stock_type '1' stock,
-- 'F' ETF, other codes other kinds of security.
create table tstockinfo (
  vc_inter_code             varchar(16)  not null primary key,
  vc_report_code            varchar(16)  not null,
  c_market_no               char(1)      not null,
  vc_stock_name             varchar(32),
  c_stock_type              char(1),
  c_stop_flag               char(1),          -- '1' suspended
  en_yesterday_close_price  real,
  en_uplimited_price        real,
  en_downlimited_price      real
);
create unique index ix_stockinfo_report on tstockinfo (vc_report_code, c_market_no);

-- Revised (substitution) prices entered by operators, per security and operator.
create table tcl_revisedprice (
  vc_inter_code    varchar(16)  not null,
  l_add_operator   integer      not null,
  en_yjtpxz_price  real,
  en_zjtpxz_price  real,
  primary key (vc_inter_code, l_add_operator)
);

-- Trade instances. An ETF instance (c_combi_type 'A' or 'B') names its ETF in
-- vc_inter_code1; any other combination type is an index-futures instance.
create table tcl_tradeinstance (
  l_instance_id     integer  not null primary key,
  c_combi_type      char(1),
  c_execute_status  char(1),
  c_status          char(1),
  l_invest_times    integer,       -- baskets the instance is to trade
  l_fund_id         integer,
  l_asset_id        integer,
  l_basecombi_id    integer,
  vc_instance_no    varchar(32),
  vc_inter_code1    varchar(16)
);

-- Detail rows of index-futures instances. The amounts are decimals in the trading
-- system; the product reads their integer part.
create table tcl_tradeinstancedetail (
  l_instance_id      integer      not null,
  vc_inter_code      varchar(16)  not null,
  c_position_flag    char(1),
  en_amount          real,
  en_replace_amount  real,
  c_replace_status   char(1),
  vc_inter_code0     varchar(16),
  en_amount0         real,
  vc_inter_code1     varchar(16),
  vc_inter_code2     varchar(16),
  vc_inter_code3     varchar(16),
  c_price_type       char(1),
  en_price           real
);
create index ix_tradeinstancedetail_instance on tcl_tradeinstancedetail (l_instance_id, vc_inter_code, c_position_flag);

-- Instance holdings: l_batch_serial_no is the trade instance id. One row per
-- security, position flag, account and investment type of an instance.
create table tinstancestock (
  l_batch_serial_no       integer      not null,
  vc_inter_code           varchar(16)  not null,
  c_position_flag         char(1),
  c_market_no             char(1),
  vc_stockholder_id       varchar(16),
  vc_bind_seat            varchar(16),
  c_invest_type           char(1),
  l_current_amount        integer,
  L_SZCMT0_FROZEN_AMOUNT  integer,
  l_prebuy_amount         integer,
  l_presale_amount        integer,
  l_buy_amount            integer,
  l_sale_amount           integer,
  l_accusale_amount       integer,
  l_etf_apply_amount      integer,
  l_etf_redeem_amount     integer
);
create index ix_instancestock_batch on tinstancestock (l_batch_serial_no, vc_inter_code);

-- Unit holdings: the whole unit's position per security and account.
create table tunitstock (
  c_market_no        char(1),
  vc_inter_code      varchar(16)  not null,
  vc_stockholder_id  varchar(16),
  vc_bind_seat       varchar(16),
  c_invest_type      char(1),
  l_current_amount   integer
);
create index ix_unitstock_account on tunitstock (vc_inter_code, vc_stockholder_id, vc_bind_seat);

-- Stockholder accounts and their bound seats (reference data of the sample; the
-- product reads accounts from its requests, not from this table).
create table tstockholder (
  vc_stockholder_id  varchar(16)  not null,
  c_market_no        char(1)      not null,
  vc_bind_seat       varchar(16)  not null,
  l_fund_id          integer,
  vc_holder_name     varchar(32),
  primary key (vc_stockholder_id, vc_bind_seat)
);

-- Database accounts kept by the trading system; l_user_type 5 is the privileged
-- account, its password stored in the 32-hex-digit encrypted form.
create table qzuserpassword (
  vc_user_name  varchar(32),
  vc_password   varchar(64),
  l_user_type   integer
);

-- Accounts the sqlbridge library accepts at connect (username/password pairs).
create table sqlbridge_users (
  username  varchar(32)  not null primary key,
  password  varchar(64)
);

-- Dictionary objects as the Oracle server offers them.
create table dual (dummy char(1));
insert into dual (dummy) values ('X');

create view "v$instance" as select '10.2.0.1.0' version;

-- Every column of every table, names in upper case as Oracle's dictionary has them.
create view user_tab_cols as
  select upper(m.name) table_name, upper(p.name) column_name
    from sqlite_master m join pragma_table_info(m.name) p
   where m.type = 'table';

-- Columns that older trading databases lack; db/build --without-optional leaves
-- these lines out.
alter table tetfstocklistinfo add column en_purchase_balance real; -- optional
alter table tetfstocklistinfo add column en_redeem_balance real; -- optional
alter table tetfbasicinfo add column c_type char(1); -- optional
