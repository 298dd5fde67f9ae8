// Connection pool: idle keep-alive connections of one URL, so that
// consecutive requests skip the connect and the TLS handshake. A pool hands
// a connection to one request at a time; a management thread closes those
// idle longer than the lifetime.
#ifndef LIBWEBSVC_POOL_H
#define LIBWEBSVC_POOL_H

struct ConnectionPool;
struct TlsConn;

// Creates a pool of at most max_connections idle connections that live
// lifetime seconds. Any pool already in *pool is destroyed first. 1 or 0.
int PoolCreate(ConnectionPool** pool, int max_connections, int lifetime);
// Stops the management thread, closes every idle connection and frees the
// pool. Connections handed to requests still running stay theirs.
void PoolDestroy(ConnectionPool** pool);

// Takes an idle connection to destination (a text naming scheme, host,
// port and proxy). Connections whose peer closed them meanwhile are closed
// and skipped. true with *sock (and *tls, null for plain) set.
bool PoolTake(ConnectionPool* pool, const char* destination, int* sock, TlsConn** tls);
// Gives back a connection after a request that may be followed by another
// on it; closes it when the pool has no room.
void PoolReturn(ConnectionPool* pool, const char* destination, int sock, TlsConn* tls);
// Forgets a connection (the caller closes it).
void PoolRemove(ConnectionPool* pool, int sock);
// Idle connections held now (for tests and monitoring).
int PoolIdleCount(ConnectionPool* pool);

#endif
