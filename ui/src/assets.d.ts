// The licence notices of the bundled packages, written by the build.
declare module "orvane:notices" {
  export const NOTICES: string;
}
