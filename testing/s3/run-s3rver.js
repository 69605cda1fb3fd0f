#!/usr/bin/env node
// s3rver on 127.0.0.1 behind a front that checks every request's AWS
// Signature Version 4 and its payload hash as the real service does (s3rver
// only looks the access key up), serves TLS when given a key and a
// certificate, and injects faults on request.
//
//   node run-s3rver.js --modules DIR --directory DIR --access-key ID
//        --secret KEY [--region R] [--bucket NAME]...
//        [--tls-key FILE --tls-cert FILE]
//
// --modules is the node_modules folder s3rver is installed in
// (third_party/s3rver/node_modules). Prints "listening PORT" once it accepts
// connections, then one line per request as it arrives: "request METHOD
// TARGET". Reads commands from standard input, one JSON object a line, and
// answers each with "ok" (after every line of the requests that arrived
// before it):
//   {"fault": {"method": "GET", "path": "/b/k", "kind": "delay", "ms": 3000}}
//     kinds: "delay" (wait before answering), "cut" (send the head and
//     `after` body bytes, then drop the connection), "stall" (send the head
//     and `after` body bytes, then nothing more), "status" (answer `status`
//     with an empty body, or with an error document when `code` or
//     `message` is given); `path` matches the start of the request target;
//     `count` (default 1) is how many requests it hits, 0 for all.
//   {"clear": true}   drops every fault.
//   {"stop": true}    closes the listening socket and every connection.
//   {"sync": true}    nothing else.
// Ends when standard input closes, so it never outlives the test.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const { createRequire } = require('module');
const path = require('path');
const readline = require('readline');

function parseArgs(argv) {
  const out = { buckets: [], region: 'garage' };
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i];
    const value = argv[i + 1];
    if (value === undefined) throw new Error(`${name} needs a value`);
    switch (name) {
      case '--modules': out.modules = value; break;
      case '--directory': out.directory = value; break;
      case '--access-key': out.accessKey = value; break;
      case '--secret': out.secret = value; break;
      case '--region': out.region = value; break;
      case '--bucket': out.buckets.push(value); break;
      case '--tls-key': out.tlsKey = value; break;
      case '--tls-cert': out.tlsCert = value; break;
      default: throw new Error(`unknown option ${name}`);
    }
  }
  if (!out.modules || !out.directory || !out.accessKey || !out.secret) {
    throw new Error('--modules, --directory, --access-key and --secret are needed');
  }
  return out;
}

const args = parseArgs(process.argv.slice(2));
const fromModules = createRequire(path.join(path.resolve(args.modules), 'index.js'));
const S3rver = fromModules('s3rver');
const AWSAccount = fromModules('s3rver/lib/models/account');
const FilesystemStore = fromModules('s3rver/lib/stores/filesystem');

// s3rver answers a PUT once the body has passed its hash, before its file
// is written: a GET right after could read the old object. A real service
// reads its own writes, so here the answer waits until the file is closed.
FilesystemStore.prototype.putObject = async function putObject(object) {
  const objectPath = this.getResourcePath(object.bucket, object.key, 'object');
  await fs.promises.mkdir(path.dirname(objectPath), { recursive: true });
  const [size, md5] = await new Promise((resolve, reject) => {
    const out = fs.createWriteStream(objectPath);
    const md5Context = crypto.createHash('md5');
    let total = 0;
    out.on('error', reject);
    out.on('close', () => resolve([total, md5Context.digest('hex')]));
    if (Buffer.isBuffer(object.content)) {
      md5Context.update(object.content);
      total = object.content.length;
      out.end(object.content);
    } else {
      object.content.on('error', reject);
      object.content.on('data', (chunk) => {
        md5Context.update(chunk);
        total += chunk.length;
      });
      object.content.pipe(out);
    }
  });
  await this.putMetadata(object.bucket, object.key, object.metadata, md5);
  return { size, md5 };
};

const sha256Hex = (data) => crypto.createHash('sha256').update(data).digest('hex');
const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();

function xmlEscape(s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function errorXml(code, message) {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${xmlEscape(code)}</Code>` +
    `<Message>${xmlEscape(message)}</Message></Error>`;
}

// RFC 3986 percent-encoding of one path segment, as the canonical request has it.
function encodeSegment(segment) {
  return encodeURIComponent(segment).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

function canonicalUri(rawPath) {
  return rawPath.split('/').map((s) => {
    try {
      return encodeSegment(decodeURIComponent(s));
    } catch {
      return null;
    }
  }).reduce((acc, s) => (acc === null || s === null ? null : acc.concat([s])), []);
}

function canonicalQuery(rawQuery) {
  if (!rawQuery) return '';
  return rawQuery.split('&').filter((p) => p.length > 0).map((p) => {
    const eq = p.indexOf('=');
    const name = decodeURIComponent(eq < 0 ? p : p.slice(0, eq));
    const value = eq < 0 ? '' : decodeURIComponent(p.slice(eq + 1));
    return [encodeSegment(name), encodeSegment(value)];
  }).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([n, v]) => `${n}=${v}`).join('&');
}

// The header's values as the canonical request has them: trimmed, inner
// runs of blanks made one, several values joined by ",".
function canonicalHeaderValue(req, name) {
  const values = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    if (req.rawHeaders[i].toLowerCase() === name) values.push(req.rawHeaders[i + 1].trim().replace(/\s+/g, ' '));
  }
  return values.length === 0 ? null : values.join(',');
}

// Checks the request's signature; null when it holds, else [status, code, message].
function checkSignature(req, body) {
  const auth = req.headers['authorization'];
  if (!auth) return [403, 'AccessDenied', 'Anonymous access is forbidden for this operation'];
  const m = /^AWS4-HMAC-SHA256 Credential=([^,]+),\s*SignedHeaders=([^,]+),\s*Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return [400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed'];
  const [accessKey, date, region, service, terminator, ...rest] = m[1].split('/');
  if (rest.length !== 0 || terminator !== 'aws4_request' || service !== 's3') {
    return [400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed; bad credential scope'];
  }
  if (accessKey !== args.accessKey) {
    return [403, 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.'];
  }
  if (region !== args.region) {
    return [400, 'AuthorizationHeaderMalformed', `The authorization header is malformed; the region '${region}' is wrong; expecting '${args.region}'`];
  }
  const amzDate = req.headers['x-amz-date'];
  if (!amzDate || !/^\d{8}T\d{6}Z$/.test(amzDate) || amzDate.slice(0, 8) !== date) {
    return [403, 'AccessDenied', 'AWS authentication requires a valid x-amz-date header'];
  }
  const payloadHash = req.headers['x-amz-content-sha256'];
  if (!payloadHash) return [400, 'InvalidRequest', 'Missing required header for this request: x-amz-content-sha256'];
  const signed = m[2].split(';');
  if (!signed.includes('host') || !signed.includes('x-amz-date') || !signed.includes('x-amz-content-sha256')) {
    return [403, 'AccessDenied', 'host, x-amz-date and x-amz-content-sha256 must be signed'];
  }
  const sorted = [...signed].sort();
  if (sorted.join(';') !== signed.join(';')) return [403, 'SignatureDoesNotMatch', 'signed headers are not sorted'];
  const headerLines = [];
  for (const name of signed) {
    const value = canonicalHeaderValue(req, name);
    if (value === null) return [403, 'SignatureDoesNotMatch', `signed header ${name} is missing`];
    headerLines.push(`${name}:${value}\n`);
  }
  const q = req.url.indexOf('?');
  const uriParts = canonicalUri(q < 0 ? req.url : req.url.slice(0, q));
  if (uriParts === null) return [400, 'InvalidURI', 'Could not parse the specified URI'];
  const canonicalRequest = [req.method, uriParts.join('/'), canonicalQuery(q < 0 ? '' : req.url.slice(q + 1)),
    headerLines.join(''), signed.join(';'), payloadHash].join('\n');
  const scope = `${date}/${region}/s3/aws4_request`;
  const stringToSign = ['AWS4-HMAC-SHA256', amzDate, scope, sha256Hex(canonicalRequest)].join('\n');
  const key = hmac(hmac(hmac(hmac('AWS4' + args.secret, date), region), 's3'), 'aws4_request');
  const expected = crypto.createHmac('sha256', key).update(stringToSign).digest('hex');
  if (expected !== m[3]) {
    return [403, 'SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided. Check your key and signing method.'];
  }
  if (payloadHash !== 'UNSIGNED-PAYLOAD' && payloadHash !== sha256Hex(body)) {
    return [400, 'XAmzContentSHA256Mismatch', 'The provided x-amz-content-sha256 header does not match what was computed.'];
  }
  return null;
}

let faults = [];

function takeFault(req) {
  const i = faults.findIndex((f) => (!f.method || f.method === req.method) && (!f.path || req.url.startsWith(f.path)));
  if (i < 0) return null;
  const f = faults[i];
  if (f.count === undefined) f.count = 1;
  if (f.count > 0 && --f.count === 0) faults.splice(i, 1);
  return f;
}

function log(line) {
  process.stdout.write(line + '\n');
}

const connections = new Set();

// The front keeps its own connections to the client.
function withoutHopHeaders(headers) {
  const out = { ...headers };
  delete out.connection;
  delete out['keep-alive'];
  return out;
}

async function main() {
  AWSAccount.DUMMY_ACCOUNT.createKeyPair(args.accessKey, args.secret);
  const s3 = new S3rver({
    address: '127.0.0.1',
    port: 0,
    silent: true,
    directory: args.directory,
    configureBuckets: args.buckets.map((name) => ({ name })),
  });
  const inner = await s3.run();
  const agent = new http.Agent({ keepAlive: true });

  const answer = (req, res, status, code, message) => {
    const body = code ? errorXml(code, message) : '';
    res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
    res.end(req.method === 'HEAD' ? undefined : body);
  };

  const handle = async (req, res, body) => {
    const fault = takeFault(req);
    if (fault && fault.kind === 'delay') await new Promise((r) => setTimeout(r, fault.ms || 0));
    if (res.destroyed) return;
    if (fault && fault.kind === 'status') {
      return answer(req, res, fault.status, fault.code || fault.message ? fault.code || '' : null, fault.message || '');
    }
    const refused = checkSignature(req, body);
    if (refused) return answer(req, res, ...refused);
    const upstream = http.request({
      host: inner.address, port: inner.port, method: req.method, path: req.url, headers: req.headers, agent,
    }, (up) => {
      const partial = fault && (fault.kind === 'cut' || fault.kind === 'stall');
      if (!partial) {
        res.writeHead(up.statusCode, withoutHopHeaders(up.headers));
        up.pipe(res);
        return;
      }
      const chunks = [];
      up.on('data', (c) => chunks.push(c));
      up.on('end', () => {
        const whole = Buffer.concat(chunks);
        res.writeHead(up.statusCode, withoutHopHeaders(up.headers));
        res.write(whole.subarray(0, Math.min(fault.after || 0, whole.length)));
        if (fault.kind === 'cut') setTimeout(() => res.socket && res.socket.destroy(), 50);
      });
    });
    // Once the answer has begun, a failing upstream can only cut it: the
    // client then sees a broken transfer, as from a real store, and this
    // server keeps serving.
    upstream.on('error', (e) => {
      if (res.headersSent) return res.destroy();
      if (!res.destroyed) answer(req, res, 500, 'InternalError', e.message);
    });
    upstream.end(body);
  };

  const onRequest = (req, res) => {
    log(`request ${req.method} ${req.url}`);
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      handle(req, res, Buffer.concat(chunks)).catch((e) => answer(req, res, 500, 'InternalError', e.message));
    });
  };
  const front = args.tlsKey
    ? https.createServer({ key: fs.readFileSync(args.tlsKey), cert: fs.readFileSync(args.tlsCert) }, onRequest)
    : http.createServer(onRequest);
  front.keepAliveTimeout = 60000;
  front.on('connection', (socket) => {
    connections.add(socket);
    socket.on('close', () => connections.delete(socket));
  });
  front.on('tlsClientError', () => {});
  front.listen(0, '127.0.0.1', () => log(`listening ${front.address().port}`));

  const stop = () => {
    front.close();
    for (const socket of connections) socket.destroy();
  };
  const commands = readline.createInterface({ input: process.stdin });
  commands.on('line', (line) => {
    if (line.trim() === '') return;
    const command = JSON.parse(line);
    if (command.fault) faults.push({ ...command.fault });
    if (command.clear) faults = [];
    if (command.stop) stop();
    log('ok');
  });
  commands.on('close', () => process.exit(0));
}

main().catch((e) => {
  process.stderr.write(`run-s3rver: ${e.stack || e}\n`);
  process.exit(1);
});
