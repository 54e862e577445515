// A page script using the declarations the fixture application generates: it
// must compile, and every line marked as an expected error must fail to.
import { Printer, Shelf, Status, events, type Job, type Media, type Priority } from "./qelo";
import { channel } from "qelo-runtime";

export async function use(): Promise<void> {
  const job: Job = { id: "j1", level: 2, copies: 1, retry: null, options: { tray: "2" } };
  const queued: Job = await Printer.print("Zebra", job);
  await Printer.watch("Zebra", channel<Job>((j) => void j.id));
  const cancelled: number = await Printer.cancel(["j1", "j2"]);
  const media: Media[] = await Printer.loaded("Zebra");
  const found = await Shelf.find("urgent", "labels");
  await Shelf.keep({ name: found[0].name });
  const version: string = await Status.version();
  events.jobDone.on((j: Job) => void j.copies);
  events.connectionChanged.on((online: boolean) => void online);
  const high: Priority = 3;
  void queued, cancelled, media, version, high;

  // @ts-expect-error 4 is no priority
  const wrong: Priority = 4;
  // @ts-expect-error "letter" is not loaded media
  const paper: Media = "letter";
  // @ts-expect-error copies are numbers
  await Printer.print("Zebra", { ...job, copies: "2" });
  // @ts-expect-error the retry may be null
  const retry: Job = job.retry;
  // @ts-expect-error tags are strings, spread
  await Shelf.find(["urgent"]);
  // @ts-expect-error the channel carries jobs
  await Printer.watch("Zebra", channel<string>());
  // @ts-expect-error the payload is a job
  events.jobDone.on((s: string) => void s);
  // @ts-expect-error the version is no number
  const n: number = await Status.version();
  void wrong, paper, retry, n;
}
