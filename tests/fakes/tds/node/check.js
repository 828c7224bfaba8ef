// Logs in to the fake SQL Server with an access token, runs one batch and
// prints its rows as one JSON line. Usage: node check.js PORT TOKEN CA_FILE BATCH
'use strict';
const fs = require('fs');
const { Connection, Request } = require('tedious');

const [port, token, caFile, batch] = process.argv.slice(2);
const connection = new Connection({
  server: 'localhost',
  authentication: { type: 'azure-active-directory-access-token', options: { token } },
  options: {
    port: Number(port),
    encrypt: true,
    trustServerCertificate: false,
    cryptoCredentialsDetails: { ca: fs.readFileSync(caFile) },
    rowCollectionOnRequestCompletion: true,
    connectTimeout: 20000,
    requestTimeout: 20000,
  },
});
connection.on('connect', (err) => {
  if (err) {
    console.log(JSON.stringify({ error: err.message }));
    process.exit(1);
  }
  const request = new Request(batch, (e, count, rows) => {
    if (e) {
      console.log(JSON.stringify({ error: e.message }));
      process.exit(1);
    }
    const out = (rows || []).map((r) => r.map((c) => {
      const v = c.value;
      if (Buffer.isBuffer(v)) return v.toString('hex');
      if (v instanceof Date) return v.toISOString();
      return v;
    }));
    console.log(JSON.stringify({ rows: out }));
    connection.close();
  });
  connection.execSqlBatch(request);
});
connection.connect();
