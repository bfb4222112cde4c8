#pragma once
// A small data-access layer over the Firebird client's isc_ interface:
// one connection, its transaction, queries that double as editable views,
// update objects and key generators. The client library is loaded at run time.
#include "quenlor/ibx/client_library.h"
#include "quenlor/ibx/database.h"
#include "quenlor/ibx/errors.h"
#include "quenlor/ibx/field.h"
#include "quenlor/ibx/param.h"
#include "quenlor/ibx/query.h"
#include "quenlor/ibx/sql_text.h"
#include "quenlor/ibx/transaction.h"
#include "quenlor/ibx/update_sql.h"
