import { detectPlatform, getDesktopInvoke, type DesktopInvoke, type Platform } from './host';

// Set by the build from the host's configuration file, so the page and the host never disagree.
export const APP_VERSION: string = __APP_VERSION__;

export interface MonitorInfo {
  index: number;
  resolution: string;
  is_primary: boolean;
}

type ScreenSize = Pick<Screen, 'width' | 'height'>;

function pageScreen(): ScreenSize | null {
  return typeof window === 'undefined' || !window.screen ? null : window.screen;
}

export function screenResolution(screen: ScreenSize | null = pageScreen()): string {
  return screen ? `${screen.width}x${screen.height}` : '1920x1080';
}

function toMonitorInfo(element: unknown): MonitorInfo | null {
  if (typeof element !== 'object' || element === null) return null;
  const { index, resolution, is_primary } = element as Record<string, unknown>;
  if (typeof index !== 'number' || typeof resolution !== 'string' || typeof is_primary !== 'boolean') {
    return null;
  }
  return { index, resolution, is_primary };
}

export interface MonitorSources {
  invoke: DesktopInvoke | null;
  screen: ScreenSize | null;
}

function pageMonitorSources(): MonitorSources {
  return { invoke: getDesktopInvoke(), screen: pageScreen() };
}

export async function listMonitors(
  platform: Platform = detectPlatform(),
  sources: MonitorSources = pageMonitorSources(),
): Promise<MonitorInfo[]> {
  if (platform === 'desktop' && sources.invoke) {
    try {
      const reply = await sources.invoke('get_monitors');
      if (Array.isArray(reply)) {
        const monitors = reply.map(toMonitorInfo).filter((m): m is MonitorInfo => m !== null);
        if (monitors.length > 0) return monitors;
      }
    } catch {
      // The single entry below stands in for a host that cannot answer.
    }
  }
  return [{ index: 0, resolution: screenResolution(sources.screen), is_primary: true }];
}

export function isSingleDecoderPlatform(platform: string): boolean {
  return platform === 'tizen' || platform === 'webos' || platform === 'android';
}
