// Set by the build from the host's configuration file, so the page and the host never disagree.
export const APP_VERSION: string = __APP_VERSION__;
