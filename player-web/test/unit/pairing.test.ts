import { describe, expect, it } from 'vitest';
import {
  DEFAULT_DASHBOARD_HOST,
  ERROR_TEXT_MAX_CHARS,
  dashboardHost,
  footerIdText,
  formatCountdown,
  isSecondaryWindow,
  pairingLink,
  phaseStatus,
  pinDigits,
} from '../../src/screens/pairing';
import { qrMatrix } from '../../src/screens/QrCode';

describe('formatCountdown', () => {
  it.each([
    [61000, '1:01'],
    [59001, '1:00'],
    [125000, '2:05'],
    [1, '0:01'],
    [0, '0:00'],
    [-5000, '0:00'],
    [3600000, '60:00'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatCountdown(ms)).toBe(text);
  });
});

describe('dashboardHost', () => {
  it.each([
    [null, DEFAULT_DASHBOARD_HOST],
    ['', DEFAULT_DASHBOARD_HOST],
    ['https://dash.example.com/', 'dash.example.com'],
    ['https://dash.example.com:443/x', 'dash.example.com'],
    ['https://dash.example.com:8443', 'dash.example.com:8443'],
    ['http://10.0.0.5:80', '10.0.0.5'],
    ['https://DASH.Example.com', 'dash.example.com'],
    ['dash.example.com', 'dash.example.com'],
  ])('%s names %s', (url, host) => {
    expect(dashboardHost(url)).toBe(host);
  });
});

describe('pairingLink', () => {
  it.each([
    ['https://app.example.com', '123456', 'https://app.example.com/pair?pin=123456'],
    ['https://app.example.com///', '123456', 'https://app.example.com/pair?pin=123456'],
    ['https://app.example.com/tenant/', '12345', 'https://app.example.com/tenant/pair?pin=12345'],
    // The PIN is the service's text: it can only ever be the value of the query.
    ['https://app.example.com', '12&x=1#y', 'https://app.example.com/pair?pin=12%26x%3D1%23y'],
    ['https://app.example.com', 'ü 1', 'https://app.example.com/pair?pin=%C3%BC%201'],
    [null, '123456', null],
    ['', '123456', null],
    ['https://app.example.com', null, null],
    ['https://app.example.com', '', null],
  ])('%s with %s', (url, pin, link) => {
    expect(pairingLink(url, pin)).toBe(link);
  });
});

describe('pinDigits', () => {
  const bars = [null, null, null, null, null, null];
  it.each([
    ['042917', ['0', '4', '2', '9', '1', '7']],
    ['12345', bars],
    ['1234567', bars],
    ['12 456', bars],
    ['١٢٣٤٥٦', bars],
    [null, bars],
  ])('%s', (pin, digits) => {
    expect(pinDigits(pin)).toEqual(digits);
  });
});

describe('phaseStatus', () => {
  it.each([
    ['REQUESTING_PIN', 'busy', 'status.requesting'],
    ['WAITING_FOR_PAIR', 'ok', 'status.waiting'],
    ['ERROR', 'error', 'status.error'],
    ['UNPAIRED', 'busy', 'status.starting'],
    ['PAIRED', 'busy', 'status.starting'],
  ] as const)('%s', (phase, tone, label) => {
    expect(phaseStatus(phase)).toEqual({ tone, label });
  });
});

describe('isSecondaryWindow', () => {
  it.each([
    [2, 'WAITING_FOR_PAIR', null, true],
    [2, 'WAITING_FOR_PAIR', '123456', false],
    [0, 'WAITING_FOR_PAIR', null, false],
    [1, 'UNPAIRED', null, false],
  ] as const)('monitor %i in %s with pin %s', (monitor, phase, pin, secondary) => {
    expect(isSecondaryWindow(monitor, phase, pin)).toBe(secondary);
  });
});

describe('footerIdText', () => {
  const id = '01890a5d-ac96-774b-bcce-b302099a8057';
  it.each([
    [id, 'WAITING_FOR_PAIR', 'old failure', 'id …b302099a8057'],
    [id, 'ERROR', 'timeout', 'id …b302099a8057 · timeout'],
    [id, 'ERROR', null, 'id …b302099a8057'],
    [null, 'ERROR', 'timeout', ' · timeout'],
    [null, 'REQUESTING_PIN', null, ''],
    // A service's error page sent as its message would cover the screen.
    [id, 'ERROR', 'x'.repeat(100_000), `id …b302099a8057 · ${'x'.repeat(ERROR_TEXT_MAX_CHARS - 1)}…`],
    [id, 'ERROR', 'x'.repeat(ERROR_TEXT_MAX_CHARS), `id …b302099a8057 · ${'x'.repeat(ERROR_TEXT_MAX_CHARS)}`],
  ] as const)('%s in %s', (deviceId, phase, message, text) => {
    expect(footerIdText(deviceId, phase, message)).toBe(text);
  });
});

describe('qrMatrix', () => {
  // Byte capacity of the largest version at correction level M.
  const LARGEST = 2331;

  it('takes the smallest version that holds the link', () => {
    expect(qrMatrix('https://app.tessaryn.com/pair?pin=123456')?.size).toBe(29);
  });

  it('fits a text up to the largest version and leaves out one byte more', () => {
    expect(qrMatrix('a'.repeat(LARGEST))?.size).toBe(177);
    expect(qrMatrix('a'.repeat(LARGEST + 1))).toBeNull();
  });

  it('counts a text by its UTF-8 bytes', () => {
    // Half as many characters, each of two bytes: one byte over the capacity.
    expect(qrMatrix('é'.repeat((LARGEST + 1) / 2))).toBeNull();
    expect(qrMatrix('é'.repeat((LARGEST - 1) / 2))).not.toBeNull();
  });
});
